// Reading the download command's params: both forms, optional keys, and the reader's errors.
#include "app/download/download_file_params.h"

#include <gtest/gtest.h>

namespace vimo::download {
namespace {

TEST(DownloadFileParams, Forms) {
  // The two raw literals join into one JSON text. Key order does not matter, the unknown `extra`
  // is skipped along with its nested array and object, and a null `language` reads as absent.
  auto object = read_download_file_params(
      R"({"filename":"a.pdf","extra":[1,{"x":2}],"url":"https://h.test/a","language":null,)"
      R"("user_agent":"UA","page_url":"https://h.test/"})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->url, "https://h.test/a");
  EXPECT_EQ(object->filename, "a.pdf");
  EXPECT_EQ(object->language, std::nullopt);
  EXPECT_EQ(object->user_agent, "UA");
  EXPECT_EQ(object->page_url, "https://h.test/");

  // The array form goes by position: url, filename, language, user_agent, page_url. Nulls hold the
  // places of absent values.
  auto array = read_download_file_params(R"(["https://h.test/a","a.pdf","zh",null,null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->language, "zh");
  EXPECT_EQ(array->user_agent, std::nullopt);
}

TEST(DownloadFileParams, Errors) {
  // Error texts are compared in full, so a change of wording fails here. An array must have
  // exactly five elements: four is refused even though the one left out could have been null.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"url":"u"})", "missing field `filename`"},
      {R"({"filename":"f"})", "missing field `url`"},
      {R"({"url":"u","url":"v","filename":"f"})", "duplicate field `url`"},
      {R"({"url":5,"filename":"f"})", "invalid type: integer `5`, expected a string"},
      {R"(["u","f",null,null])",
       "invalid length 4, expected struct DownloadFileParams with 5 elements"},
      {R"(["u","f",null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"("https://h.test/a")",
       "invalid type: string \"https://h.test/a\", expected struct DownloadFileParams"},
  };
  for (const auto& [text, error] : cases) {
    auto params = read_download_file_params(text);
    // ASSERT stops here if a bad text is accepted, because the next line reads error().
    ASSERT_FALSE(params) << text;
    EXPECT_EQ(params.error(), error) << text;
  }
}

}  // namespace
}  // namespace vimo::download
