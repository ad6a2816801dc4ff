// Skills and their versions, standard and beta.
#ifndef KIV_SDK_SKILLS_H_
#define KIV_SDK_SKILLS_H_

#include <kiv/sdk/client_core.h>      // IWYU pragma: export
#include <kiv/sdk/services/skills.h>  // IWYU pragma: export

#endif  // KIV_SDK_SKILLS_H_
