#include <gtest/gtest.h>

#include "base/url/url.h"

namespace vimo::url {
namespace {

TEST(Url, Placeholder) {}

}  // namespace
}  // namespace vimo::url
