// Loads the driver on a host platform with nothing attached: every constructor and the
// entry run (the entry finds no interface and fails, which unloads the image). Prints
// the loader's steps; exits 0 when all four ran and the image was unloaded.
#include <cstdio>

#include "Loader/ImageLoader.h"
#include "Platform/HostPlatform.h"

int main() {
  host::HostPlatform Platform;
  host::ImageLoader Loader(Platform);
  Loader.Load();
  for (const std::string &Step : Loader.Steps()) {
    std::printf("%s\n", Step.c_str());
  }
  const bool AllRan = Loader.Steps().size() >= 4 && Loader.Steps()[3] == "IpmiInterfaceSmmEntryPoint";
  return AllRan && Loader.Unloaded() ? 0 : 1;
}
