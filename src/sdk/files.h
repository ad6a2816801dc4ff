// Files: upload, list, download and delete, standard and beta.
#ifndef KIV_SDK_FILES_H_
#define KIV_SDK_FILES_H_

#include <kiv/sdk/client_core.h>     // IWYU pragma: export
#include <kiv/sdk/services/files.h>  // IWYU pragma: export

#endif  // KIV_SDK_FILES_H_
