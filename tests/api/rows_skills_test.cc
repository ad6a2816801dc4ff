// The skills family, standard and beta: records, the create form and the operation rows.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/ops.h>
#include <kiv/api/skills.h>
#include <kiv/json/document.h>

namespace kiv::api {
namespace {

using json::File;
using json::UploadFile;

// Replaces the random boundary by "B", so that a body can be compared as a whole. A failed form is
// recorded and gives "", which matches none of the expected bodies.
std::string Body(const base::Result<json::MultipartBody>& form) {
  EXPECT_TRUE(form.has_value());
  if (!form) return "";
  // Everything after the first '=' of the content type is taken as the boundary, so the boundary
  // has to be its first and last parameter.
  std::string boundary = form->content_type.substr(form->content_type.find('=') + 1);
  std::string out = form->body;
  // The search goes on just after the one-character replacement, so a replaced place is not looked
  // at again.
  for (size_t at = out.find(boundary); at != std::string::npos; at = out.find(boundary, at + 1)) {
    out.replace(at, boundary.size(), "B");
  }
  return out;
}

// Gives a complete part with its opening delimiter and closing line break. Parts can therefore be
// joined directly, and a body is finished by adding "--B--\r\n".
std::string SkillFile(std::string_view filename, std::string_view content) {
  return "--B\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: text/markdown\r\n\r\n" +
         std::string(content) + "\r\n";
}

TEST(SkillFormTest, DisplayNameThenFilesInListOrderWithTheirPaths) {
  BetaSkillNewParams p;
  // The files are set before the display name but are written after it. Their names keep the
  // folders, as in "my-skill/docs/notes.md", which is what tells the files of one skill apart by
  // place.
  p.files = std::vector<UploadFile>{
      File(UploadFile::Bytes("# Skill"), "my-skill/SKILL.md", "text/markdown"),
      File(UploadFile::Bytes("notes"), "my-skill/docs/notes.md", "text/markdown")};
  p.display_name = std::string("My skill");
  EXPECT_EQ(Body(p.MarshalMultipart()),
            "--B\r\nContent-Disposition: form-data; name=\"display_name\"\r\n\r\nMy skill\r\n" +
                SkillFile("my-skill/SKILL.md", "# Skill") +
                SkillFile("my-skill/docs/notes.md", "notes") + "--B--\r\n");
}

// Entries without a reader are skipped and do not fail the form, so a list of two gives one part
// here. An empty list leaves just the closing delimiter.
TEST(SkillFormTest, VersionFormHoldsOnlyItsFiles) {
  SkillVersionNewParams p;
  p.files = std::vector<UploadFile>{UploadFile(),  // no reader: no part
                                    File(UploadFile::Bytes("a"), "s/SKILL.md", "text/markdown")};
  EXPECT_EQ(Body(p.MarshalMultipart()), SkillFile("s/SKILL.md", "a") + "--B--\r\n");
  p.files = std::vector<UploadFile>{};
  EXPECT_EQ(Body(p.MarshalMultipart()), "--B--\r\n");
}

// `latest_version_id` is absent from the reply and `updated_at` is null, and the record keeps
// these two states apart.
TEST(SkillRecordTest, DecodedWithFieldStates) {
  json::Document doc = json::Document::Parse(
      R"({"id":"skill_1","created_at":"2026-03-01T00:00:00Z","display_name":"x",)"
      R"("source":{"type":"custom"},"type":"skill","updated_at":null})");
  BetaSkill s(doc.root());
  EXPECT_EQ(*s.Source()->Type(), "custom");
  EXPECT_TRUE(s.LatestVersionID().field.IsMissing());
  EXPECT_TRUE(s.UpdatedAt().field.IsNull());
  EXPECT_EQ(*s.Type(), "skill");

  json::Document v = json::Document::Parse(
      R"({"id":"1759178010641129","skill_id":"skill_1","name":"x","type":"skill_version"})");
  SkillVersion version(v.root());
  EXPECT_EQ(*version.SkillID(), "skill_1");
  EXPECT_TRUE(version.Description().field.IsMissing());
}

TEST(SkillRowsTest, PathsRetriesSpansAndKinds) {
  // `op` is a reference, so the table checks the operation rows themselves and not copies. `attrs`
  // is the number of span attributes: 0 for creating a skill, 1 where the path names a skill, 2
  // where it names a version as well.
  struct Case {
    const OpSpec& op;
    std::string_view path;
    bool conservative;
    std::string_view created;
    size_t attrs;
  } cases[] = {
      {kOpSkillServiceNew, "v1/skills", true, "quorvelid.skill.id", 0},
      {kOpSkillServiceGet, "v1/skills/{skill_id}", false, "", 1},
      {kOpSkillVersionServiceNew, "v1/skills/{skill_id}/versions", true,
       "quorvelid.skill.version.id", 1},
      {kOpSkillVersionServiceDelete, "v1/skills/{skill_id}/versions/{version}", false, "", 2},
      {kOpBetaSkillServiceNew, "v1/skills", true, "quorvelid.skill.id", 0},
      {kOpBetaSkillVersionServiceDownload, "v1/skills/{skill_id}/versions/{version}/content", false,
       "", 2},
  };
  // The rows that create something are the ones in this table with conservative retries and a key
  // for the created id; the others expect false and "".
  for (const Case& c : cases) {
    EXPECT_EQ(c.op.path, c.path) << c.op.name;
    EXPECT_EQ(c.op.conservative_retries, c.conservative) << c.op.name;
    EXPECT_EQ(c.op.created_id_key, c.created) << c.op.name;
    EXPECT_EQ(c.op.span_attributes.size(), c.attrs) << c.op.name;
  }
  // The skill is the parent: tested, and recorded, first.
  EXPECT_EQ(kOpSkillVersionServiceGet.path_params[0], "skill_id");
  EXPECT_EQ(kOpSkillVersionServiceGet.path_params[1], "version");
  EXPECT_EQ(kOpSkillVersionServiceGet.span_attributes[1], "quorvelid.skill.version.id");
  EXPECT_EQ(kOpBetaSkillVersionServiceDownload.accept, "application/binary");
  EXPECT_EQ(kOpBetaSkillVersionServiceDownload.result, ResultKind::kBinary);
  EXPECT_EQ(kOpBetaSkillVersionServiceDownload.span_name, "quorvelid.skills.versions.download");
  EXPECT_EQ(kOpBetaSkillServiceList.page, PageKind::kPageCursor);
  // The standard and beta rows share paths such as "v1/skills", so the flag is what tells them
  // apart. A beta row may still have an empty default beta.
  EXPECT_TRUE(kOpBetaSkillServiceGet.beta);
  EXPECT_FALSE(kOpSkillServiceGet.beta);
  EXPECT_EQ(kOpBetaSkillServiceGet.default_beta, "");
}

TEST(SkillRowsTest, ListQuery) {
  BetaSkillListParams p;
  p.source = std::string("custom");
  // Query and headers are collected separately. The beta names are set after the query is built
  // and go to the headers, as one pair per name and not as one joined value.
  std::vector<std::pair<std::string, std::string>> query, headers;
  p.AppendQuery(&query);
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{{"source", "custom"}}));
  p.quorvelid_beta = std::vector<std::string>{"a", "b"};
  p.AppendHeaders(&headers);
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"quorvelid-beta", "a"},
                                                                       {"quorvelid-beta", "b"}}));
}

}  // namespace
}  // namespace kiv::api
