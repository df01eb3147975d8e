// Tests that run a job without the access-override capabilities, as an ordinary user would
// (platform/testing/access_override.h).
#pragma once

#include "platform/testing/access_override.h"

namespace copylib_test {

using testsupport::WithoutAccessOverride;

} // namespace copylib_test
