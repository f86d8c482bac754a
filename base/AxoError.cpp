#include "base/AxoError.h"

const char* AxoErrorText(AxoError error) {
    if (AxoErrorIsText(error)) return reinterpret_cast<const char*>(error);
    switch (error) {
        case kAxoErrorNotSupported: return PLAT_SJIS(u8"未対応の機能を利用しようとしました。");
        case kAxoSuccess: return PLAT_SJIS(u8"関数は成功しました。");
        case kAxoErrorGeneral: return PLAT_SJIS(u8"一般的なエラーが発生しました。");
        case kAxoErrorAborted: return PLAT_SJIS(u8"処理が中断されました。");
        case kAxoErrorInvalidParam: return PLAT_SJIS(u8"不正なパラメータが指定されました。");
        case kAxoErrorTimeout: return PLAT_SJIS(u8"関数はタイムアウトしました。");
        case kAxoErrorPending: return PLAT_SJIS(u8"処理がペンディング状態です。");
        case kAxoErrorContinuing: return PLAT_SJIS(u8"処理は継続中です。");
        default: return PLAT_SJIS(u8"未知のエラーコードです。");
    }
}

void AxoTrace(const char*, ...) {}
