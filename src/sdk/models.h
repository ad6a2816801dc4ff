// Models: the model catalogue, standard and beta.
#ifndef KIV_SDK_MODELS_H_
#define KIV_SDK_MODELS_H_

#include <kiv/sdk/client_core.h>      // IWYU pragma: export
#include <kiv/sdk/services/models.h>  // IWYU pragma: export

#endif  // KIV_SDK_MODELS_H_
