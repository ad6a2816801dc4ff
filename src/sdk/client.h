// The SDK's entry object: the option list, the generic verbs and one service object per API
// area (Messages with Batches, Models, Files, Skills, UserProfiles, Organization, Beta), every
// one holding the client's list. The member list is generated from the description's client
// row, like the service trees under it.
#ifndef KIV_SDK_CLIENT_H_
#define KIV_SDK_CLIENT_H_

#include "sdk/client_base.h"
#include "sdk/services.h"

namespace sdk {

// The client over NewClientOptions(options). Never fails: a bad option fails each call that
// applies it.
Client NewClient(RequestOptions options = {});

}  // namespace sdk

#endif  // KIV_SDK_CLIENT_H_
