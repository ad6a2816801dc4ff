// File references in request values. Any text may stand for a file's contents ("@path",
// "@file://path", "@data://path", with "-" for standard input and "\@" for a literal "@");
// the values of file-input flags are paths outright. Before a request is encoded, references
// become the file's text or Base64, or, in a multipart body, files to upload.
#ifndef KIV_CLI_REQENC_FILE_REFS_H_
#define KIV_CLI_REQENC_FILE_REFS_H_

#include <set>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/json/form.h>
#include <kiv/json/value.h>

#include "cli/reqenc/stdin_holder.h"
#include "cli/requestflag/flag.h"
#include "cli/requestflag/request_contents.h"

namespace kiv::reqenc {

// Members of a root object whose texts are paths (a text, or each text of a list): the
// destinations of file-input flags.
using PathMembers = std::set<std::string, std::less<>>;

struct FileInputs {
  PathMembers body, query, headers;
};

// The members that file-input flags fill: a set flag's body key when the body is an object,
// else its query key, else its header key; and a flag's body key whenever the body object
// has that member (piped data).
FileInputs MarkFileInputs(const requestflag::FlagSet& flags,
                          const requestflag::RequestContents& contents);

// Whether `value` refers to standard input anywhere.
bool ReadsStdin(const json::Value& value, const PathMembers& paths = {});
// Whether any value the flags put into the request refers to standard input.
bool AnyFlagReadsStdin(const requestflag::FlagSet& flags);

// `value` with every reference replaced by the contents: as text, or as Base64 for
// "@data://" and for "@path" when the file is not UTF-8 text. The first error is returned.
base::Result<json::Value> EmbedFiles(json::Value value, const PathMembers& paths,
                                     StdinHolder& stdin_holder);

// A multipart body's value after references became uploads: JSON whose upload nodes are
// files. The files stay open until the body is encoded.
struct UploadBody {
  json::Document doc;
  json::FormFiles files;
};
base::Result<UploadBody> EmbedUploads(const json::Value& value, const PathMembers& paths,
                                      StdinHolder& stdin_holder);

// A file opened for upload: named by the path's last element, typed by its extension
// ("application/octet-stream" when unknown). Fails with the open error.
base::Result<json::FormFile> OpenFileUpload(const std::string& path);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_FILE_REFS_H_
