// The whole client: every API area's services and records (Messages with Batches, Models,
// Files, Skills, UserProfiles, Organization, and the beta areas: agents and sessions, webhooks,
// Bedrock). A program that calls only some areas includes their headers instead and compiles
// only what they declare.
#ifndef KIV_SDK_CLIENT_H_
#define KIV_SDK_CLIENT_H_

#include <kiv/sdk/agents.h>         // IWYU pragma: export
#include <kiv/sdk/bedrock.h>        // IWYU pragma: export
#include <kiv/sdk/client_core.h>    // IWYU pragma: export
#include <kiv/sdk/files.h>          // IWYU pragma: export
#include <kiv/sdk/messages.h>       // IWYU pragma: export
#include <kiv/sdk/models.h>         // IWYU pragma: export
#include <kiv/sdk/organization.h>   // IWYU pragma: export
#include <kiv/sdk/skills.h>         // IWYU pragma: export
#include <kiv/sdk/user_profiles.h>  // IWYU pragma: export
#include <kiv/sdk/webhooks.h>       // IWYU pragma: export

#endif  // KIV_SDK_CLIENT_H_
