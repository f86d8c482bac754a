#include "base/AxoError.h"

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace {

using plat::testing::Sjis;

TEST(AxoErrorTest, EveryCodeHasItsText) {
    struct Case {
        AxoError code;
        const char* utf8;
    } cases[] = {
        {-1, "未対応の機能を利用しようとしました。"},
        {0, "関数は成功しました。"},
        {1, "一般的なエラーが発生しました。"},
        {2, "処理が中断されました。"},
        {3, "不正なパラメータが指定されました。"},
        {4, "関数はタイムアウトしました。"},
        {5, "処理がペンディング状態です。"},
        {6, "処理は継続中です。"},
        {7, "未知のエラーコードです。"},
        {0xFFFF, "未知のエラーコードです。"},
        {-2, "未知のエラーコードです。"},
    };
    for (const Case& c : cases) EXPECT_EQ(AxoErrorText(c.code), Sjis(c.utf8)) << c.code;
}

TEST(AxoErrorTest, MessageTextsAreReturnedUnchanged) {
    AxoError e = AXO_ERROR_TEXT(u8"ファイルが開けません。");
    EXPECT_TRUE(AxoErrorIsText(e));
    EXPECT_EQ(AxoErrorText(e), reinterpret_cast<const char*>(e));
    EXPECT_EQ(AxoErrorText(e), Sjis("ファイルが開けません。"));
    // The same text always has the same address.
    EXPECT_EQ(AXO_ERROR_TEXT(u8"ファイルが開けません。"), e);
}

}  // namespace
