// Webhooks: verifying a delivery and reading its event.
#ifndef KIV_SDK_WEBHOOKS_H_
#define KIV_SDK_WEBHOOKS_H_

#include <kiv/sdk/client_core.h>        // IWYU pragma: export
#include <kiv/sdk/services/webhooks.h>  // IWYU pragma: export
#include <kiv/sdk/webhooks/verify.h>    // IWYU pragma: export

#endif  // KIV_SDK_WEBHOOKS_H_
