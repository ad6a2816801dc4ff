// Webhooks: verifying a delivery and reading its event.
#ifndef KIV_SDK_WEBHOOKS_H_
#define KIV_SDK_WEBHOOKS_H_

#include "sdk/client_core.h"        // IWYU pragma: export
#include "sdk/services/webhooks.h"  // IWYU pragma: export
#include "sdk/webhooks/verify.h"    // IWYU pragma: export

#endif  // KIV_SDK_WEBHOOKS_H_
