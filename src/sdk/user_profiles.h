// User profiles and their action URLs, standard and beta.
#ifndef KIV_SDK_USER_PROFILES_H_
#define KIV_SDK_USER_PROFILES_H_

#include <kiv/sdk/client_core.h>             // IWYU pragma: export
#include <kiv/sdk/services/user_profiles.h>  // IWYU pragma: export

#endif  // KIV_SDK_USER_PROFILES_H_
