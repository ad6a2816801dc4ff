// Downloading a session's skills into the working folder, and removing them afterwards.
#include "kiv/api/skills.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <kiv/agenttools/paths.h>
#include <kiv/agenttools/skill_archive.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/api/ops.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/staged_file.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/invoke.h>

namespace kiv::agenttools {
namespace {

struct SkillRef {
  std::string skill_id, version;
};

// Appends the listed skills whose ID `out` does not hold yet. The version takes no part in the
// comparison: with (a, 1) already in `out`, (a, 2) is dropped, so the order of the calls decides
// which version is kept.
void AppendSkills(json::View list, std::vector<SkillRef>& out) {
  for (json::View s : list) {
    SkillRef ref{s.Get("skill_id").String(), s.Get("version").String()};
    bool seen = false;
    for (const SkillRef& r : out) seen = seen || r.skill_id == ref.skill_id;
    if (!seen) out.push_back(std::move(ref));
  }
}

// The agent's own skills, then those of the agents it may hand work to; the first reference
// to a skill wins.
std::vector<SkillRef> SkillsWithSubagents(json::View agent) {
  std::vector<SkillRef> out;
  AppendSkills(agent.Get("skills"), out);
  json::View multi = agent.Get("multiagent");
  const std::string type = multi.Get("type").String();
  if (type == "coordinator") {
    for (json::View entry : multi.Get("agents")) {
      if (entry.Get("type").String() == "agent") AppendSkills(entry.Get("skills"), out);
    }
  } else if (type == "multiagent_20261001") {
    // Both parts have the same shape, and one that is not enabled adds nothing. A `type` matching
    // neither branch leaves just the agent's own skills.
    for (std::string_view key : {"subagents", "workflows"}) {
      json::View part = multi.Get(key);
      if (part.Get("type").String() != "enabled") continue;
      for (json::View a : part.Get("predefined_agents")) AppendSkills(a.Get("skills"), out);
    }
  }
  return out;
}

// "skill-archive-" and a random suffix.
std::string ArchiveName() { return fmt::format("skill-archive-{:012x}", base::RandomBits() >> 16); }

// Streams the archive into `fd`, at most the archive size limit.
base::Status StreamToFile(http::Body& body, int fd) {
  char buf[65536];
  int64_t total = 0;
  for (;;) {
    KIV_ASSIGN_OR_RETURN(auto n, body.Read(buf, sizeof buf));
    if (n == 0) return {};
    total += static_cast<int64_t>(n);
    // Checked before the write, so the file does not grow past the limit. A body of exactly
    // 1,073,741,824 bytes passes; one byte more fails.
    if (total > kMaxSkillArchiveBytes) {
      return base::Fail("skill archive exceeds " + std::to_string(kMaxSkillArchiveBytes) +
                        " bytes");
    }
    KIV_RETURN_IF_ERROR(base::WriteAll(fd, std::string_view(buf, n), ""));
  }
}

// Compares device and inode rather than text, so two spellings that the file system treats as one
// name, such as "PDF" and "pdf" where case is ignored, count as the same folder. lstat looks at a
// link itself, not its target. A path that does not exist gives false, as for a skill folder not
// made yet.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Looks up the version, takes the folder name from its record, downloads the archive to a
// temporary file and hands that to ExtractAndReplace. `version_id` is set once the lookup
// succeeds, even if a later step fails. `earlier` holds folders that must not be replaced.
base::Result<std::string> DownloadSkill(const base::Context& ctx, const sdk::Client& client,
                                        const sdk::RequestOptions& options, const SkillRef& ref,
                                        const std::string& skills_dir,
                                        const std::vector<std::string>& earlier,
                                        const std::string& temp_dir, std::string* version_id) {
  auto version = sdk::InvokeRecord<api::BetaSkillVersion>(
      ctx, api::kOpBetaSkillVersionServiceGet, client.options(),
      sdk::ParamsCall({ref.skill_id, ref.version}, api::BetaSkillVersionGetParams{}, options,
                      false));
  if (!version) return base::Fail(base::Error::Wrap("retrieve skill version", version.error()));
  const std::string full_name = (*version)->Name().value;
  *version_id = (*version)->ID().value;

  // Keeps the last path part and trims white space: "tools/ pdf " gives " pdf ", where `first` is
  // 1 and the last kept index is 3, so substr takes 3 characters, "pdf".
  std::string name = base::path::Base(full_name);
  const size_t first = name.find_first_not_of(" \t\n\r\v\f");
  name = first == std::string::npos
             ? ""
             : name.substr(first, name.find_last_not_of(" \t\n\r\v\f") - first + 1);
  if (full_name.empty() || name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos) {
    name = ref.skill_id;
  }
  const std::string skill_dir = base::path::Join({skills_dir, name});
  // The test is on the joined path, so it covers the ID put in above as well. The slash matters:
  // with "/w/skills" as the folder, a bare prefix test would let "/w/skills-old" through.
  if (skill_dir != skills_dir && !skill_dir.starts_with(skills_dir + "/")) {
    return base::Fail("skill name " + base::Quote(full_name) + " escapes the skills dir");
  }
  // Runs before the download: ExtractAndReplace swaps out the folder that is in place, so a second
  // skill of the same name would wipe out the first.
  for (const std::string& dir : earlier) {
    if (SameFile(dir, skill_dir)) {
      return base::Fail("an earlier skill has the name " + base::Quote(full_name));
    }
  }

  std::shared_ptr<sdk::Reply> reply;
  auto downloaded =
      sdk::Invoke(ctx, api::kOpBetaSkillVersionServiceDownload, client.options(),
                  sdk::ParamsCall({ref.skill_id, *version_id},
                                  api::BetaSkillVersionDownloadParams{}, options, false),
                  sdk::DecodeTarget::Raw(&reply));
  if (!downloaded) return base::Fail(base::Error::Wrap("download skill", downloaded.error()));
  // Closes the body on every return below, early ones included. It is declared after `reply`, so
  // it is destroyed first and its reference is still good.
  struct CloseBody {
    std::shared_ptr<sdk::Reply>& r;
    ~CloseBody() {
      if (r && r->response.body) r->response.body->Close();
    }
  } close_body{reply};
  if (reply == nullptr || reply->response.body == nullptr) {
    return base::Fail("download skill: the reply has no body");
  }

  // The archive is only read from where it is made, never renamed into place: it goes when
  // `archive` is dropped, and with the process if a signal ends it.
  base::Result<base::Fd> folder = base::OpenFolder(temp_dir, /*follow_link=*/true);
  base::Result<base::StagedFile> archive =
      folder ? base::StagedFile::Create(folder->get(), ArchiveName, 0600, temp_dir)
             : std::unexpected(folder.error());
  if (!archive) {
    return base::Fail(base::Error::Wrap("create temp file for skill archive", archive.error()));
  }
  if (auto streamed = StreamToFile(*reply->response.body, archive->fd()); !streamed) {
    return base::Fail(base::Error::Wrap("stream skill archive to disk", streamed.error()));
  }
  if (auto closed = archive->Close(); !closed) {
    return base::Fail(base::Error::Wrap("flush skill archive", closed.error()));
  }
  if (auto s = ExtractAndReplace(archive->shown(), skill_dir); !s) {
    return base::Fail(base::Error::Wrap("extract skill", s.error()));
  }
  return skill_dir;
}

}  // namespace

// Downloads the skills one after another. A skill that fails is logged and skipped, and the status
// is success either way, so a caller learns of a missing skill from the log or from the recorded
// folders.
base::Status AgentToolContext::SetupSkillsFromSession(const base::Context& ctx,
                                                      const sdk::Client& client, json::View session,
                                                      const sdk::RequestOptions& options) {
  const SkillLogger log = logger ? logger : SkillLogger(LogToStderr);
  const std::vector<SkillLogAttr> base_attrs = {{"component", "tool-env"},
                                                {"session_id", session.Get("id").String()}};
  auto with = [&](std::vector<SkillLogAttr> more) {
    std::vector<SkillLogAttr> all = base_attrs;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::string skills_dir = base::path::Join({AbsOrSelf(workdir), "skills"});
  // Folders recorded by previous calls are left out of `earlier`, so a repeated setup may replace
  // them. With 2 recorded before and 1 added by this call, `earlier` holds the entry at index 2
  // alone.
  const size_t before = downloaded_skill_dirs_.size();
  for (const SkillRef& ref : SkillsWithSubagents(session.Get("agent"))) {
    std::vector<std::string> earlier(downloaded_skill_dirs_.begin() + static_cast<long>(before),
                                     downloaded_skill_dirs_.end());
    std::string version_id;
    auto dir =
        DownloadSkill(ctx, client, options, ref, skills_dir, earlier, TempDir(), &version_id);
    if (!dir) {
      // Once the context has ended, the loop stops without a warning; folders recorded so far stay
      // listed for Cleanup.
      if (ctx.Done()) return {};
      log(LogLevel::kWarn, "failed to download skill",
          with({{"skill_id", ref.skill_id}, {"error", dir.error().message()}}));
      continue;
    }
    // Recorded after success alone, so Cleanup does not remove a folder that this context failed
    // to fill.
    downloaded_skill_dirs_.push_back(*dir);
    log(LogLevel::kInfo, "downloaded skill",
        with({{"skill_id", ref.skill_id}, {"version", version_id}, {"dest", *dir}}));
  }
  return {};
}

base::Status AgentToolContext::SetupSkills(const base::Context& ctx, const sdk::Client& client,
                                           std::string_view session_id,
                                           const sdk::RequestOptions& options) {
  const SkillLogger log = logger ? logger : SkillLogger(LogToStderr);
  log(LogLevel::kWarn,
      "SetupSkills(sessionID) is deprecated and costs an extra session fetch; fetch the session "
      "once and pass it to SetupSkillsFromSession instead",
      {{"component", "tool-env"}, {"session_id", std::string(session_id)}});
  std::string body;
  sdk::Call call;
  call.ids = {std::string(session_id)};
  call.options = options;
  auto fetched = sdk::Invoke(ctx, api::kOpBetaSessionServiceGet, client.options(), call,
                             sdk::DecodeTarget::Bytes(&body));
  if (!fetched) {
    return base::Fail(base::Error::WithCause(
        "retrieve session " + std::string(session_id) + ": " + fetched.error().message(),
        fetched.error()));
  }
  // The session is passed on as a view, so `doc` has to live until the call returns.
  json::Document doc = json::Document::Parse(std::move(body));
  return SetupSkillsFromSession(ctx, client, doc.root(), options);
}

// Goes on after a folder that cannot be removed and joins the messages with newlines. The list is
// emptied even then, so a second call does not try the failed folders again.
base::Status AgentToolContext::Cleanup() {
  std::string failures;
  for (const std::string& dir : downloaded_skill_dirs_) {
    std::error_code ec;
    // A missing folder is no error here, so one recorded twice by repeated setups does no harm.
    std::filesystem::remove_all(dir, ec);
    if (ec) {
      if (!failures.empty()) failures += "\n";
      failures += base::PathError("remove", dir, ec.value()).message();
    }
  }
  downloaded_skill_dirs_.clear();
  if (!failures.empty()) return base::Fail(failures);
  return {};
}

}  // namespace kiv::agenttools
