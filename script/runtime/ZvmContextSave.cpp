// Saving and restoring a context as a record container.
#include <cstring>

#include "media/container/WOXFile.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"

namespace {

constexpr char kDescription[] = "Zorbela Script Context";
constexpr uint32_t kNoFileId = 0xFFFFFFFFu;
// The four tags are each eight characters long, short names being padded with spaces. SaveContext
// and LoadContext find records by these same constants, so a changed tag makes existing saves
// unreadable.
constexpr char kContextTag[] = "context ";
constexpr char kGlobalTag[] = "global  ";
constexpr char kStackTag[] = "stack   ";
constexpr char kArgumentTag[] = "argument";

// Sends the end notification when it goes out of scope, so the attached
// threads hear of the end also after an error.
class NotifyEnd {
public:
    NotifyEnd(ZvmContext* context, void (*notify)(ZvmContext*)) : context_(context), notify_(notify) {}
    ~NotifyEnd() { notify_(context_); }
    NotifyEnd(const NotifyEnd&) = delete;
    NotifyEnd& operator=(const NotifyEnd&) = delete;

private:
    ZvmContext* context_;
    void (*notify_)(ZvmContext*);
};

// Runs `write` inside a record with this tag.
template <class Write>
AxoError WriteRecord(WOXFile& container, const char* tag, AxoError openError, Write write) {
    // When the record cannot be opened nothing is closed either: AscendRecord belongs to a
    // successful DescendRecord.
    if (container.DescendRecord(tag) != kAxoSuccess) return openError;
    AxoError r = write();
    // Reached also when write failed, so the container is back at the outer level before the error
    // is returned.
    container.AscendRecord();
    return r;
}

template <class Read>
AxoError ReadRecord(WOXFile& container, const char* tag, AxoError missing, Read read) {
    // A record that cannot be entered yields the caller's own error, so the message names the part
    // of the context that is absent.
    if (container.DescendRecord(tag) != kAxoSuccess) return missing;
    AxoError r = read();
    container.AscendRecord();
    return r;
}

}  // namespace

// Each notification may wait for a thread to pause: it is sent outside the
// object lock (see ForEachAttached).
void ZvmContext::NotifyAttached(void (ZvmAttachable::*notification)(ZvmContext*)) {
    ForEachAttached([this, notification](ZvmAttachable* a) { (a->*notification)(this); });
}

// Hook for extra data: SaveContext calls it after the argument record, while the container is
// still open, and a non-zero result becomes the result of the save.
AxoError ZvmContext::OnSaveContext(WOXFile*) {
    return kAxoSuccess;
}

AxoError ZvmContext::OnLoadContext(WOXFile*) {
    return kAxoSuccess;
}

// Writes the records in a fixed order: context, globals, stack, arguments, then the hook's data.
// The two early returns come before the first notification, so they owe the attached objects no
// end notification.
AxoError ZvmContext::SaveContext(AxoFileObject* file) {
    if (!m_image) return AXO_ERROR_TEXT(u8"実行イメージが設定されていません。");
    WOXFile container;
    WOXFileHeader header;
    WOXFile::InitHeader(&header, kNoFileId, kDescription);
    if (!file || container.Open(file, &header) != kAxoSuccess) {
        return AXO_ERROR_TEXT(u8"ファイルヘッダを書き込めませんでした。");
    }
    NotifyAttached(&ZvmAttachable::OnContextSave);
    // Declared right after the start notification, so each return below it sends the matching end.
    // Its destructor runs after container.Close().
    NotifyEnd end(this, [](ZvmContext* c) { c->NotifyAttached(&ZvmAttachable::OnContextSaveEnd); });

    ZvmGlobal& globals = m_image->GetGlobals();
    // Elements are linked in all four sets before the first is written. Static data is linked as
    // well, although it gets no record of its own here.
    globals.LinkElements();
    m_image->GetStaticData().LinkElements();
    m_stack.LinkElements();
    m_arguments.LinkElements();

    AxoError r = WriteRecord(container, kContextTag,
                             AXO_ERROR_TEXT(u8"コンテキストの書き出しに失敗しました。"), [&] {
                                 // Instruction pointer, state and elapsed time go out in the order
                                 // LoadContext reads them back; change both together.
                                 bool ok = zvmWriteU32(&container, m_ip) &&
                                           zvmWriteU32(&container, uint32_t(m_state.load())) &&
                                           zvmWriteU64(&container, m_elapsed);
                                 return ok ? kAxoSuccess
                                           : AXO_ERROR_TEXT(u8"コンテキストの書き出しに失敗しました。");
                             });
    // From here each step runs only while r is zero, so the first error is kept and Close is still
    // reached.
    if (!r) {
        r = WriteRecord(container, kGlobalTag, AXO_ERROR_TEXT(u8"大域変数の書き出しに失敗しました。"),
                        [&] { return globals.Serialize(&container, this); });
    }
    if (!r) {
        r = WriteRecord(container, kStackTag, AXO_ERROR_TEXT(u8"スタックの書き出しに失敗しました。"),
                        [&] { return m_stack.Serialize(&container, this); });
    }
    if (!r) {
        r = WriteRecord(container, kArgumentTag, AXO_ERROR_TEXT(u8"引数の書き出しに失敗しました。"),
                        [&] { return m_arguments.Serialize(&container, this); });
    }
    if (!r) r = OnSaveContext(&container);
    container.Close();
    return r;
}

// Reads the context record first and touches the globals, stack and arguments only after it proved
// good. A later error leaves those partly loaded, since their old contents are already gone.
AxoError ZvmContext::LoadContext(AxoFileObject* file) {
    if (!m_image) return AXO_ERROR_TEXT(u8"実行イメージが設定されていません。");
    WOXFile container;
    if (!file || container.Open(file, nullptr) != kAxoSuccess) {
        return AXO_ERROR_TEXT(u8"ファイルヘッダを読み込めませんでした。");
    }
    NotifyAttached(&ZvmAttachable::OnContextLoad);
    NotifyEnd end(this, [](ZvmContext* c) { c->NotifyAttached(&ZvmAttachable::OnContextLoadEnd); });

    const AxoError badContext = AXO_ERROR_TEXT(u8"コンテキストの読み込みに失敗しました。");
    AxoError r = ReadRecord(container, kContextTag, badContext, [&] {
        // Read into locals first: a short record or a bad state then leaves the members as they
        // were.
        uint32_t ip = 0, state = 0;
        uint64_t elapsed = 0;
        if (!zvmReadU32(&container, &ip) || !zvmReadU32(&container, &state) ||
            !zvmReadU64(&container, &elapsed)) {
            return badContext;
        }
        // Only the three run states exist: another value would leave the
        // run loop in a state nothing handles.
        if (state > uint32_t(kPaused)) return badContext;
        m_ip = ip;
        m_state.store(static_cast<int32_t>(state));
        m_elapsed = elapsed;
        // The tick count is not part of the record, so it is taken afresh for this run.
        m_lastTick = plat::TickCount();
        return kAxoSuccess;
    });
    if (r) {
        container.Close();
        return r;
    }

    ZvmGlobal& globals = m_image->GetGlobals();
    // Done in two passes: references are released in all three sets before any set is cleared,
    // because a reference in one may lead to an element of another.
    m_arguments.ReleaseReferences(this);
    m_stack.ReleaseReferences(this);
    globals.ReleaseReferences(this);
    ClearArguments();
    m_stack.Clear();
    globals.Clear();

    r = ReadRecord(container, kGlobalTag, AXO_ERROR_TEXT(u8"大域変数の読み込みに失敗しました。"),
                   [&] { return globals.Deserialize(&container, this); });
    if (!r) {
        r = ReadRecord(container, kStackTag, AXO_ERROR_TEXT(u8"スタックの読み込みに失敗しました。"),
                       [&] { return m_stack.Deserialize(&container, this); });
    }
    if (!r) {
        r = ReadRecord(container, kArgumentTag, AXO_ERROR_TEXT(u8"引数の読み込みに失敗しました。"),
                       [&] { return m_arguments.Deserialize(&container, this); });
    }
    // References are restored only after globals, stack and arguments are all in memory, so none
    // has to be resolved against a set still to be read.
    if (!r) r = globals.RestoreReferences(this);
    if (!r) r = m_stack.RestoreReferences(this);
    if (!r) r = m_arguments.RestoreReferences(this);
    if (!r) r = OnLoadContext(&container);
    container.Close();
    return r;
}
