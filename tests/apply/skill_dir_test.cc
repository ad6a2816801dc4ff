/*
 * Runs LoadSkillDir and CollectSkillFiles on real folders that TempDir creates and removes.
 * Loading turns the manifest's front matter into a request body and the accepted files into a
 * bundle, which then supplies upload names, content types and a fingerprint. The refusals are
 * checked on CollectSkillFiles alone, by their full messages.
 */
#include "apply/skill_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"

namespace kiv::apply {
namespace {

TEST(SkillDirTest, CollectsTheFilesToUpload) {
  TempDir dir;
  dir.Write("pdf/SKILL.md", "---\nname: pdf-tools\ntitle: PDF Tools\n---\nUse it.\n");
  dir.Write("pdf/lib/a.py", "1");
  dir.Write("pdf/lib/build", "a file named build is taken");
  dir.Write("pdf/node_modules/m.js", "1");
  dir.Write("pdf/build/out.txt", "a folder named build is not");
  dir.Write("pdf/.git/HEAD", "1");
  dir.Write("pdf/.hidden", "1");
  // The target is a file that is itself collected, so link.py can be missing from the result just
  // because it is a link.
  std::filesystem::create_symlink(dir.Join("pdf/lib/a.py"), dir.Join("pdf/link.py"));
  auto skill = LoadSkillDir(dir.Join("pdf"));
  ASSERT_TRUE(skill.has_value()) << skill.error().message();
  std::vector<std::string> rel;
  for (const SkillFile& f : skill->bundle->files) rel.push_back(f.rel_path);
  // The order matters too, because files[1] and files[2] below rely on it.
  EXPECT_EQ(rel, (std::vector<std::string>{"SKILL.md", "lib/a.py", "lib/build"}));
  // The manifest's title is sent as display_name.
  EXPECT_EQ(skill->body,
            (Object{{"display_name", Value("PDF Tools")}, {"name", Value("pdf-tools")}}));
  // Taken from the name in the manifest, not from the folder, which is called pdf.
  EXPECT_EQ(skill->bundle->upload_dir, "pdf-tools");
  EXPECT_EQ(skill->bundle->Describe(), "3 files");
  EXPECT_EQ(skill->bundle->files[1].UploadName("pdf-tools"), "pdf-tools/lib/a.py");
  EXPECT_EQ(skill->bundle->files[1].ContentType(), "text/x-python; charset=utf-8");
  // The type follows the extension: lib/build holds text, but without an extension it counts as
  // plain bytes.
  EXPECT_EQ(skill->bundle->files[2].ContentType(), "application/octet-stream");
}

TEST(SkillDirTest, FolderErrors) {
  TempDir dir;
  dir.Write("lower/skill.md", "---\nname: a\n---\n");
  dir.Write("both/SKILL.md", "---\nname: a\n---\n");
  dir.Write("both/skill.md", "x");
  dir.Write("none/README.md", "x");
  dir.Write("many/SKILL.md", "---\nname: a\n---\n");
  // Together with SKILL.md this makes 1001 files, the first count over the limit.
  for (int i = 0; i < 1000; ++i) dir.Write("many/f" + std::to_string(i), "");
  dir.Write("big/SKILL.md", "---\nname: a\n---\n");
  // One byte over the limit, which the message still rounds to 16.0 MiB.
  dir.Write("big/blob", std::string((16 << 20) + 1, 'x'));
  EXPECT_EQ(
      CollectSkillFiles(dir.Join("lower")).error().message(),
      dir.Join("lower") + ": the manifest must be spelled SKILL.md, in capitals; found skill.md");
  // A stray skill.md does no harm once the proper spelling is there.
  EXPECT_TRUE(CollectSkillFiles(dir.Join("both")).has_value());
  EXPECT_EQ(CollectSkillFiles(dir.Join("none")).error().message(),
            dir.Join("none") + " has no SKILL.md at its root");
  EXPECT_EQ(CollectSkillFiles(dir.Join("many")).error().message(),
            "skill directory " + dir.Join("many") + " holds more than 1000 files");
  EXPECT_EQ(CollectSkillFiles(dir.Join("big")).error().message(),
            dir.Join("big/blob") + " is 16.0 MiB, over the 16 MiB per-file limit");
}

TEST(SkillDirTest, FingerprintFollowsContentAndNames) {
  TempDir dir;
  dir.Write("s/SKILL.md", "---\nname: s\n---\n");
  dir.Write("s/a.txt", "one");
  // Loads the folder anew on each call, so edits on disk reach the fingerprint.
  auto fp = [&] { return *LoadSkillDir(dir.Join("s"))->bundle->Fingerprint(); };
  std::string first = fp();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(fp(), first);
  dir.Write("s/a.txt", "two");
  std::string second = fp();
  EXPECT_NE(second, first);
  // a.txt stays as it was for `second`, so the manifest alone must account for the change.
  dir.Write("s/SKILL.md", "---\nname: s\ntitle: Other\n---\n");
  EXPECT_NE(fp(), second);
}

}  // namespace
}  // namespace kiv::apply
