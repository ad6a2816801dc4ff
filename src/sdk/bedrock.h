// Bedrock: the managed-agent areas hosted on Amazon Bedrock, and the option that routes the
// ordinary client through Bedrock.
#ifndef KIV_SDK_BEDROCK_H_
#define KIV_SDK_BEDROCK_H_

#include <kiv/sdk/client_core.h>       // IWYU pragma: export
#include <kiv/sdk/cloud/bedrock.h>     // IWYU pragma: export
#include <kiv/sdk/services/bedrock.h>  // IWYU pragma: export

#endif  // KIV_SDK_BEDROCK_H_
