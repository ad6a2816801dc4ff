// The whole client: every API area's services and records (Messages with Batches, Models,
// Files, Skills, UserProfiles, Organization, and the beta areas: agents and sessions, webhooks,
// Bedrock). A program that calls only some areas includes their headers instead and compiles
// only what they declare.
#ifndef KIV_SDK_CLIENT_H_
#define KIV_SDK_CLIENT_H_

#include "sdk/agents.h"         // IWYU pragma: export
#include "sdk/bedrock.h"        // IWYU pragma: export
#include "sdk/client_core.h"    // IWYU pragma: export
#include "sdk/files.h"          // IWYU pragma: export
#include "sdk/messages.h"       // IWYU pragma: export
#include "sdk/models.h"         // IWYU pragma: export
#include "sdk/organization.h"   // IWYU pragma: export
#include "sdk/skills.h"         // IWYU pragma: export
#include "sdk/user_profiles.h"  // IWYU pragma: export
#include "sdk/webhooks.h"       // IWYU pragma: export

#endif  // KIV_SDK_CLIENT_H_
