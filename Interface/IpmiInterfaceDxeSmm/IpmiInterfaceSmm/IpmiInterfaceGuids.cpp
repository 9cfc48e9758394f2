// The GUIDs this module refers to (a firmware build generates these definitions).
#include "IpmiInterface.h"
#include "Guid/DebugMessageConfig.h"
#include "Library/TimerLib.h"
#include "Pi/PiStatusCode.h"
#include "Protocol/SmbusHc.h"
#include "Protocol/IpmiHeci.h"
#include "Protocol/SmmBase2.h"
#include "Protocol/SmmVariable.h"
#include "Protocol/StatusCode.h"

// Gives each GUID the program refers to by name its one storage definition, with the value taken
// from the header macro of the same purpose. Code elsewhere passes the address of these objects to
// protocol lookups, HOB searches, variable reads and status code reports. A second definition of
// the same name would clash at link time.
EFI_GUID gIpmiInterfaceProtocolGuid = IPMI_INTERFACE_PROTOCOL_GUID;
// Installed with a NULL interface, so its presence on the handle is the whole message and there is
// nothing to call through it.
EFI_GUID gIpmiInterfaceReadyGuid = IPMI_INTERFACE_READY_GUID;
EFI_GUID gIpmiHobGuid = IPMI_HOB_GUID;
EFI_GUID gIpmiMultiInterfaceGuid = IPMI_MULTI_INTERFACE_GUID;
EFI_GUID gIpmiPcdTokenSpaceGuid = IPMI_PCD_TOKEN_SPACE_GUID;
EFI_GUID gPostErrorTokenSpaceGuid = POST_ERROR_TOKEN_SPACE_GUID;
EFI_GUID gIpmiInterfaceSmmFileGuid = IPMI_INTERFACE_SMM_FILE_GUID;
EFI_GUID gIpmiHeciProtocolGuid = IPMI_HECI_PROTOCOL_GUID;
EFI_GUID gEfiSmbusHcProtocolGuid = EFI_SMBUS_HC_PROTOCOL_GUID;
EFI_GUID gEfiSmmBase2ProtocolGuid = EFI_SMM_BASE2_PROTOCOL_GUID;
EFI_GUID gEfiSmmVariableProtocolGuid = EFI_SMM_VARIABLE_PROTOCOL_GUID;
EFI_GUID gEfiSmmStatusCodeProtocolGuid = EFI_SMM_STATUS_CODE_PROTOCOL_GUID;
EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
EFI_GUID gEfiStatusCodeSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;
EFI_GUID gEfiStatusCodeDataTypeDebugGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
EFI_GUID gEfiEventExitBootServicesGuid = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
EFI_GUID gTscFrequencyGuid = TSC_FREQUENCY_TABLE_GUID;
// Serves two lookups: the vendor GUID of the configuration variable inside SMM, and the name of
// the HOB outside it.
EFI_GUID gDebugMessageConfigGuid = DEBUG_MESSAGE_CONFIG_GUID;
EFI_GUID gEfiDebugVariableGuid = EFI_DEBUG_VARIABLE_GUID;
