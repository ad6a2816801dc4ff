// A skill is a folder whose root holds the manifest SKILL.md (markdown whose frontmatter names
// the skill) and the files it needs. Loading it gives a small body (the names) and a bundle of
// files to upload, whose fingerprint stands in for the body hash. Limits: 16 MiB a file, 32 MiB
// in all, 1,000 files, 256,000 bytes of frontmatter.
#ifndef KIV_APPLY_SKILL_DIR_H_
#define KIV_APPLY_SKILL_DIR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apply/model.h"

namespace kiv::apply {

struct SkillFile {
  std::string rel_path;
  std::string abs_path;
  int64_t size = 0;

  // The upload folder and the relative path joined with "/".
  std::string UploadName(const std::string& upload_dir) const;
  // The media type of the extension, or "application/octet-stream".
  std::string ContentType() const;
};

class SkillBundle : public Payload {
 public:
  SkillBundle(std::string upload_dir, std::string display_name, std::vector<SkillFile> files)
      : upload_dir(std::move(upload_dir)),
        display_name(std::move(display_name)),
        files(std::move(files)) {}
  std::string Describe() const override;
  base::Result<std::string> Fingerprint() const override;

  std::string upload_dir;
  std::string display_name;
  std::vector<SkillFile> files;  // by rel_path
};

struct LoadedSkill {
  Object body;  // display_name always; name when the frontmatter sets one
  std::shared_ptr<const SkillBundle> bundle;
};

base::Result<LoadedSkill> LoadSkillDir(const std::string& folder);
// The frontmatter the service will read from a manifest, line feeds only.
base::Result<std::string> SkillFrontmatter(std::string_view manifest);
base::Result<std::vector<SkillFile>> CollectSkillFiles(const std::string& folder);
std::string HumanSize(int64_t bytes);

}  // namespace kiv::apply

#endif  // KIV_APPLY_SKILL_DIR_H_
