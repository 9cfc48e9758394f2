// What the debug-report sources share: the status-code property bits.
#pragma once

#include "Library/PcdLib.h"

// Each predicate tests one bit of a build-time mask, so several kinds of status code can be
// enabled at once: a mask of 0x03 lets progress and error codes through and turns debug codes
// away.
#define REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED 0x01
#define REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED 0x02
#define REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED 0x04

inline BOOLEAN ReportDebugCodeEnabled(VOID) {
  return (FixedPcdGet(PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_DEBUG_CODE_ENABLED) != 0;
}
inline BOOLEAN ReportErrorCodeEnabled(VOID) {
  return (FixedPcdGet(PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_ERROR_CODE_ENABLED) != 0;
}
inline BOOLEAN ReportProgressCodeEnabled(VOID) {
  return (FixedPcdGet(PcdReportStatusCodePropertyMask) & REPORT_STATUS_CODE_PROPERTY_PROGRESS_CODE_ENABLED) != 0;
}
