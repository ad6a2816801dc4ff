// A scratch folder for the request-encoder tests, removed afterwards.
#ifndef KIV_TESTS_CLI_REQENC_FIXTURE_H_
#define KIV_TESTS_CLI_REQENC_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kiv::reqenc {

class ScratchDir : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kiv-reqenc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

// Eight bytes that sniff as a PNG image, and a little more.
inline const std::string kPng("\x89PNG\r\n\x1a\n\x00\x01\xff", 11);

}  // namespace kiv::reqenc

#endif  // KIV_TESTS_CLI_REQENC_FIXTURE_H_
