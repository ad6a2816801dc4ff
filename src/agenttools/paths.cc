#include "kiv/agenttools/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include <kiv/agenttools/saved_output.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/path_predicates.h>
#include <kiv/base/quote.h>

namespace kiv::agenttools {
namespace {

constexpr int kMaxLinkHops = 40;

base::Error TooManyLinks() {
  return base::Error("too many levels of symbolic links", std::make_shared<TooManyLinksError>());
}

base::Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    return base::Fail(base::PathError("realpath", path, errno));
  }
  return std::string(buf);
}

std::string JoinPending(std::string path, const std::deque<std::string>& pending) {
  for (const std::string& part : pending) path = base::path::Join({path, part});
  return path;
}

std::string WithOsText(int code) {
  const char* text = ::strerrordesc_np(code);
  std::string reason = text != nullptr ? text : "errno " + std::to_string(code);
  if (!reason.empty()) reason[0] = base::ToAsciiLower(reason[0]);
  return reason;
}

}  // namespace

base::Error UnrestrictedPathsError() {
  return base::Error(
      "agenttoolset: UnrestrictedPaths is no longer supported; remove it and list any extra "
      "directories the file tools may reach in AllowedRoots");
}

std::string AbsOrSelf(std::string_view path) {
  if (base::path::IsAbs(path)) return base::path::Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::path::Clean(path);
  return base::path::Join({buf, path});
}

base::Result<std::string> Canonicalize(std::string_view path) {
  std::string current = base::path::Clean(path);
  std::deque<std::string> pending;
  int hops = 0;
  for (;;) {
    auto resolved = RealPath(current);
    if (resolved) return JoinPending(std::move(*resolved), pending);
    struct stat st;
    if (::lstat(current.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return std::unexpected(resolved.error());
      if (++hops > kMaxLinkHops) return base::Fail(TooManyLinks());
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return base::Fail(base::PathError("readlink", current, errno));
      target.resize(static_cast<size_t>(n));
      if (!base::path::IsAbs(target)) {
        KIV_ASSIGN_OR_RETURN(auto parent, RealPath(base::path::Dir(current)));
        target = base::path::Join({parent, target});
      }
      current = base::path::Clean(JoinPending(target, pending));
      pending.clear();
      continue;
    }
    int code = errno;
    if (code != ENOENT && code != ENOTDIR) {
      return base::Fail(base::PathError("lstat", current, code));
    }
    std::string parent = base::path::Dir(current);
    if (parent == current) return base::Fail(base::PathError("lstat", current, code));
    pending.push_front(base::path::Base(current));
    current = parent;
  }
}

std::string CanonicalRoot(std::string_view path) {
  std::string abs = AbsOrSelf(path);
  auto canonical = Canonicalize(abs);
  return canonical ? *canonical : abs;
}

bool LiesIn(std::string_view path, std::string_view root) {
  if (path == root) return true;
  std::string_view r = root;
  if (r.ends_with('/')) r.remove_suffix(1);
  return path.size() > r.size() && path.starts_with(r) && path[r.size()] == '/';
}

base::Result<std::string> ResolvePath(const AgentToolContext& env, std::string_view path) {
  if (env.unrestricted_paths) return base::Fail(UnrestrictedPathsError());
  const std::string root = CanonicalRoot(env.workdir);
  std::string candidate =
      path.starts_with('/') ? base::path::Clean(path) : base::path::Join({root, path});
  auto canonical = Canonicalize(candidate);
  if (!canonical) {
    return base::Fail("path " + base::Quote(path) + ": " + FsErrorMessage(canonical.error()));
  }
  if (LiesIn(*canonical, root)) return *canonical;
  bool any_allowed = false;
  for (const std::string& allowed : env.allowed_roots) {
    if (allowed.empty()) continue;
    any_allowed = true;
    if (LiesIn(*canonical, CanonicalRoot(allowed))) return *canonical;
  }
  if (any_allowed) {
    return base::Fail("path " + base::Quote(path) +
                      " is outside the session's working directory and its other permitted "
                      "directories");
  }
  return base::Fail("path " + base::Quote(path) + " is outside the session's working directory");
}

base::Result<std::string> ResolveReadablePath(const AgentToolContext& env, std::string_view path) {
  std::string candidate = path.starts_with('/')
                              ? std::string(path)
                              : base::path::Join({CanonicalRoot(env.workdir), path});
  auto canonical = Canonicalize(candidate);
  if (canonical) {
    for (const std::string& dir : SavedOutputDirsOf(&env)) {
      if (LiesIn(*canonical, dir)) return *canonical;
    }
  }
  return ResolvePath(env, path);
}

base::Result<std::string> ResolveWritablePath(const AgentToolContext& env, std::string_view path) {
  auto resolved = ResolvePath(env, path);
  if (!resolved) return resolved;
  struct Folder {
    std::string listed;
    base::Result<std::string> canonical;
  };
  std::vector<Folder> folders;
  for (const std::string& dir : env.read_only_roots) {
    folders.push_back({dir, Canonicalize(AbsOrSelf(dir))});
  }
  for (const std::string& dir : SavedOutputDirsOf(&env)) folders.push_back({dir, dir});
  for (const Folder& folder : folders) {
    base::Result<bool> inside = folder.canonical
                                    ? base::IsInside(*resolved, *folder.canonical)
                                    : base::Result<bool>(std::unexpected(folder.canonical.error()));
    if (!inside) {
      return base::Fail("cannot check whether " + std::string(path) +
                        " is inside read-only directory " + folder.listed + ": " +
                        FsErrorMessage(inside.error()));
    }
    if (*inside) {
      return base::Fail(std::string(path) + " is inside read-only directory " + folder.listed);
    }
  }
  return resolved;
}

std::string FsErrorMessage(const base::Error& error) {
  if (error.Is<TooManyLinksError>()) return "too many levels of symbolic links";
  const base::OsError* os = error.As<base::OsError>();
  if (os == nullptr) return "i/o error";
  switch (os->code) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ELOOP:
      return "too many levels of symbolic links";
    default:
      return WithOsText(os->code);
  }
}

}  // namespace kiv::agenttools
