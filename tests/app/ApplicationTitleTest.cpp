#include "app/ApplicationTitle.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationTitle, IsTheFileNameBeforeItsFirstDotCapitalisedOnce)
{
    EXPECT_EQ(app::applicationTitle("ChangeYearToval"), "Changeyeartoval");
    EXPECT_EQ(app::applicationTitle("C:\\Program Files\\Tool\\ChangeYearToval.exe"), "Changeyeartoval");
    EXPECT_EQ(app::applicationTitle("build/app/ChangeYearToval"), "Changeyeartoval");
    EXPECT_EQ(app::applicationTitle("dir.d/my.tool.exe"), "my");
    EXPECT_EQ(app::applicationTitle("tool"), "tool");
}

} // namespace
