#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/failure.h"
#include "run/handler.h"
#include "run/run.h"

namespace qp {
namespace {

TEST(ClassifyFailure, NamedCasesNeedBothCodeAndLabel) {
  struct Case {
    int code;
    std::uint16_t line;
    FailureCase expected;
  };
  const Case cases[] = {
      {53, 200, FailureCase::MissingConfigFile}, {5, 200, FailureCase::NoConfigFileNamed},
      {99, 7000, FailureCase::NoArticleFiles},   {53, 300, FailureCase::Undefined},
      {53, 5000, FailureCase::Undefined},        {5, 14465, FailureCase::Undefined},
      {99, 7010, FailureCase::Undefined},        {62, 200, FailureCase::Undefined},
      {76, 200, FailureCase::Undefined},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ClassifyFailure(c.code, c.line)) << c.code << " at " << c.line;
  }
}

TEST(UndefinedErrorMessage, ThreeBlanksAndSignedNumbers) {
  EXPECT_EQ("   - !!!  Undefined Error 62 in line 200  !!!", UndefinedErrorMessage(62, 200));
  EXPECT_EQ("   - !!!  Undefined Error 61 in line 14465  !!!", UndefinedErrorMessage(61, 14465));
}

TEST(GetCommandTail, BlankThenArgumentsJoinedAndCut) {
  EXPECT_EQ("", GetCommandTail({}));
  EXPECT_EQ(" SPORTS.CFG", GetCommandTail({"SPORTS.CFG"}));
  EXPECT_EQ(" my conf.cfg", GetCommandTail({"my", "conf.cfg"}));
  EXPECT_EQ(" ", GetCommandTail({""}));
  const std::string tail = GetCommandTail({std::string(200, 'x'), "y"});
  EXPECT_EQ(127u, tail.size());
  EXPECT_EQ(" " + std::string(126, 'x'), tail);
}

TEST(GetCommandTail, RestoresTheCallersLabel) {
  LabelScope outer(200);
  GetCommandTail({"A"});
  EXPECT_EQ(200, CurrentLabel());
}

TEST(UpperCaseInPlace, OnlyAsciiLettersChange) {
  std::string text = "sports.cfg \x82t\xE9 Zz{`";
  UpperCaseInPlace(text);
  EXPECT_EQ("SPORTS.CFG \x82T\xE9 ZZ{`", text);
}

}  // namespace
}  // namespace qp
