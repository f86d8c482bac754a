// Member names of the runtime's own rows of the registration table. The
// order of each array fixes the member indices of its class.
#include "script/runtime/ZvmRuntime.h"

const WChar* const zvmSystemFunctionNames[] = {
    u"GetSystemPerformance", u"SetSystemPerformance", u"GetCurrentTime", u"GetLocalTime",
    u"GetMemoryStatus",      u"AddModule",            u"OpenToAddArchiveFile", u"Sleep",
    u"Exit",                 nullptr,
};

const WChar* const zvmReferenceMemberNames[] = {
    u"GetType", u"SetReference", u"DetachReference", u"IsIdentity", u"Duplicate", nullptr,
};

const WChar* const zvmIntegerMemberNames[] = {
    u"Char",       u"Format",      u"Abs",       u"TestBit",    u"SetBit", u"ResetBit",
    u"RotateLeft", u"RotateRight", u"ShiftLeft", u"ShiftRight", nullptr,
};

const WChar* const zvmRealMemberNames[] = {
    u"Pi", u"Abs", u"Log", u"Power", u"Sqrt", u"Sin", u"Cos", u"Tan", u"ASin", u"ACos", u"ATan",
    nullptr,
};

const WChar* const zvmStringMemberNames[] = {
    u"GetLength",      u"Char",           u"SetChar",
    u"Left",           u"Right",          u"Middle",
    u"MakeUpper",      u"MakeLower",      u"TrimLeft",
    u"TrimRight",      u"Compare",        u"CompareNoCase",
    u"CompareLeft",    u"CompareLeftNoCase", u"OffsetFilePath",
    u"ParseFileDrive", u"ParseFileDirectory", u"ParseFileName",
    u"ParseFileTitle", u"ParseFileExtension", u"Find",
    u"Replace",        u"Separate",       u"Calculate",
    u"IsMatchUsage",   u"GetIndex",       u"SeekIndex",
    u"SeekNext",       u"NextChar",       u"NextInteger",
    u"NextRealNumber", u"NextNeedChar",   u"NextString",
    u"NextToken",      u"NextEnclosedString", u"NextMatchUsage",
    u"Call",           nullptr,
};

const WChar* const zvmArrayMemberNames[] = {
    u"GetLength", u"IsEmpty", u"Find",   u"Swap",   u"Push", u"Pop",
    u"Insert",    u"Remove",  u"Detach", u"Merge",  nullptr,
};

const WChar* const zvmHashMemberNames[] = {
    u"GetLength",  u"IsEmpty",   u"GetTagName", u"FindTagIndex",
    u"OrderIndex", u"Remove",    u"RemoveAll",  u"SetDefaultElement",
    nullptr,
};
