// Organization administration, standard and beta, with compliance review.
#ifndef KIV_SDK_ORGANIZATION_H_
#define KIV_SDK_ORGANIZATION_H_

#include <kiv/sdk/client_core.h>            // IWYU pragma: export
#include <kiv/sdk/services/organization.h>  // IWYU pragma: export

#endif  // KIV_SDK_ORGANIZATION_H_
