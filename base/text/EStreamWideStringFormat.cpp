// Format patterns of EStreamWideString: compiling, matching, searching and
// replacing (the pattern language is described in EFormatElement.h).
#include <cstring>

#include "base/text/EFormatElement.h"
#include "base/text/EStreamWideString.h"

namespace {

using Kind = EFormatElement::Kind;

// Bounds the recursion of the matcher and the compiler, whose depth follows
// the nesting of the pattern.
constexpr int kMaxDepth = 400;
// Counts the nested calls of the compiler, the matcher and the search together. One nesting level
// of the pattern can cost several calls, since MatchElement, MatchSequence, FindElement and
// FindSequence each hold their own guard. Each thread has its own count, so parallel matches do
// not add up.
thread_local int tDepth = 0;

// Counts a call for as long as the guard lives. The destructor also runs on an early return, so a
// call that gives up with TooDeep still takes its own count back.
struct DepthGuard {
    DepthGuard() { tDepth++; }
    ~DepthGuard() { tDepth--; }
    bool TooDeep() const { return tDepth > kMaxDepth; }
};

// Repetitions whose element is being searched for. The search for the
// element can lead forward to the same repetition again (a skip-ahead inside
// the repeated part); it then only looks behind it, which ends the cycle.
constexpr int kMaxActive = 64;
// A stack: ActiveGuard writes at tActiveCount and gives the slot back when its scope ends, so
// entries leave in reverse order of entry.
thread_local const EFormatElement* tActive[kMaxActive];
thread_local int tActiveCount = 0;

bool IsActive(const EFormatElement* e) {
    for (int i = 0; i < tActiveCount; i++) {
        if (tActive[i] == e) return true;
    }
    // A full list answers true for an unknown element too. The caller then does not create an
    // ActiveGuard, which keeps the write in its constructor inside the 64 slots.
    return tActiveCount >= kMaxActive;
}

// Pushes without a bounds check. Create one only after IsActive has answered false for the same
// element, because that answer also means that a slot is free.
struct ActiveGuard {
    explicit ActiveGuard(const EFormatElement* e) { tActive[tActiveCount++] = e; }
    ~ActiveGuard() { tActiveCount--; }
};

// Folds ASCII letters only. Accented, Greek or full-width letters stay as they are and so have to
// agree exactly, even in a comparison that ignores case.
WChar FoldLetter(WChar c) {
    return (c >= 'a' && c <= 'z') ? WChar(c - 'a' + 'A') : c;
}

// Both texts must hold at least n units, so callers compare the lengths first. With n = 0 the
// answer is true.
bool SameUnits(const WChar* a, const WChar* b, uint32_t n, bool exact) {
    for (uint32_t i = 0; i < n; i++) {
        if (a[i] == b[i]) continue;
        if (exact || FoldLetter(a[i]) != FoldLetter(b[i])) return false;
    }
    return true;
}

// Wide text narrowed through the system code page, cut at a NUL unit.
EString Narrow(const WChar* text, uint32_t n) {
    uint32_t k = 0;
    while (k < n && text[k]) k++;
    return k ? EString(text, int32_t(k)) : EString();
}

bool IsUpperHexDigit(WChar c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
// Takes only units that IsUpperHexDigit accepts. The digits sort before the letters, so one
// comparison tells them apart: '7' gives 7 and 'C' gives 12 - 10 + 10 = 12.
int UpperHexValue(WChar c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// A message as the error value: kept in `errorText` when there is one, so
// that the value points into it; otherwise the static text itself.
AxoError TextError(EString* errorText, const EString& message, const char* fallback) {
    // The value answered can point into the buffer of `errorText`, so it is good only until the
    // caller changes or destroys that string. An empty message has no text to point to and falls
    // through to the static one.
    if (errorText) {
        *errorText = message;
        if (errorText->GetBuffer() && errorText->GetLength()) {
            return AxoErrorFromText(errorText->GetBuffer());
        }
    }
    return AxoErrorFromText(fallback);
}

AxoError StaticError(EString* errorText, const char* message) {
    return TextError(errorText, EString(message), message);
}

// A result that may point into `local` moves into the caller's error text.
AxoError Propagate(AxoError r, const EString& local, EString* errorText) {
    // Compares addresses, not wording: only a value that points into the buffer of `local` would
    // dangle once `local` is destroyed. Static texts and plain codes pass through unchanged.
    if (errorText && AxoErrorIsText(r) && local.GetBuffer() &&
        r == AxoErrorFromText(local.GetBuffer())) {
        return TextError(errorText, local, PLAT_SJIS(u8"文字列が一致しません。"));
    }
    return r;
}

// The failure of the last alternative tried, kept beyond the life of the
// local error text it may point into.
class LastFailure {
public:
    // Must be called while `local` is still alive, because the test compares the error value with
    // the address of its buffer. A later call replaces the earlier failure, so the last
    // alternative decides the message.
    void Keep(AxoError r, const EString& local) {
        result_ = r;
        inLocal_ =
            AxoErrorIsText(r) && local.GetBuffer() && r == AxoErrorFromText(local.GetBuffer());
        if (inLocal_) text_ = local;
    }
    // When the failure lay in a local text, `result_` may point to a buffer that is gone. The
    // value is therefore made anew from `text_`, and `result_` is not used.
    AxoError Resolve(EString* errorText) const {
        if (!inLocal_) return result_;
        return TextError(errorText, text_, PLAT_SJIS(u8"文字列が一致しません。"));
    }

private:
    // The answer for a group without any alternative to try, where Keep is not called.
    AxoError result_ = kAxoErrorGeneral;
    bool inLocal_ = false;
    EString text_;
};

// Hands the strings over without copying them; `from` is empty afterwards. Without a target there
// is no new owner, so they are deleted here.
void MoveCaptures(EFormatCaptures& from, EFormatCaptures* to) {
    if (!to) {
        from.DeleteAll();
        return;
    }
    for (uint32_t i = 0; i < from.GetLength(); i++) {
        EWideString* s = from.GetAt(i);
        // The slot is cleared before the string goes to `to`, so that the two arrays do not hold
        // the same pointer at the same time.
        from.SetAt(i, nullptr);
        to->SetAt(to->GetLength(), s);
    }
    from.RemoveAll();
}

// Writing at index GetLength() extends the array by one. A null text with n = 0 gives an empty
// capture, which AppendEmptyCaptures uses as a placeholder.
void AppendCapture(EFormatCaptures* captures, const WChar* text, uint32_t n) {
    if (!captures) return;
    EWideString* s = new EWideString(text, int32_t(n));
    if (s) captures->SetAt(captures->GetLength(), s);
}

// Keeps the numbering of the captures steady: a part of the pattern that took no text still fills
// the places of its groups, so the groups behind it keep their index.
void AppendEmptyCaptures(EFormatCaptures* captures, uint32_t count) {
    for (uint32_t i = 0; i < count && captures; i++) AppendCapture(captures, nullptr, 0);
}

// Deletes the captures appended after the first `keep`.
void TruncateCaptures(EFormatCaptures* captures, uint32_t keep) {
    if (!captures) return;
    while (captures->GetLength() > keep) {
        uint32_t last = captures->GetLength() - 1;
        // The pointer is fetched before its slot is removed, since the string is deleted
        // separately afterwards.
        EWideString* s = captures->GetAt(last);
        captures->RemoveAt(last);
        delete s;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Compiling

AxoError EStreamWideString::CompileElements(EFormatElement* parent, EStreamWideString* pattern,
                                            EString* errorText) {
    // Works through the pattern unit by unit from its read index and appends one element per
    // construct to `parent`. Groups call the function again on a copy of their inner text. On
    // failure the pattern's read index goes back to where it was, but elements already added stay
    // in `parent`, so callers must drop the tree.
    if (!parent || !pattern) return kAxoErrorInvalidParam;
    const uint32_t start = pattern->Index();
    auto fail = [&](const EString& message) -> AxoError {
        if (errorText) *errorText = message;
        pattern->m_readIndex = start;
        return kAxoErrorGeneral;
    };
    DepthGuard depth;
    if (depth.TooDeep()) return fail(EString());

    const WChar* p = pattern->m_buffer;
    const uint32_t n = pattern->m_length;
    // A reference, not a copy: GetToken below advances the same index that this loop reads. `p`
    // and `n` are taken once, so the pattern text must not change during compilation.
    uint32_t& i = pattern->m_readIndex;
    // Belongs to this call alone. A bracketed group is compiled by a call of its own, so a capture
    // inside an optional part may lie within a capture outside it, while "((" directly in one
    // sequence is refused.
    bool captureOpen = false;
    auto add = [&](uint32_t kind) -> EFormatElement* { return parent->AddChild(kind); };

    while (i < n) {
        WChar u = p[i];
        // A whole run of spaces becomes one element. It matches even where the text has no space,
        // so spaces in a pattern allow spaces but do not demand them.
        if (u <= 32) {
            add(Kind::kSpace);
            while (i < n && p[i] <= 32) i++;
            continue;
        }
        if (u == '%') {
            i++;
            if (i >= n) {
                return fail(EString("%") +
                            PLAT_SJIS(u8" は定義されていないトークンタイプの指定です。"));
            }
            // The letters are tested before the hexadecimal digits, so "%c" means skipping to a
            // character and cannot begin a character code.
            WChar v = p[i++];
            if (v == 't') {
                add(Kind::kAnyToken);
            } else if (v == 'n') {
                add(Kind::kInteger);
            } else if (v == 'c') {
                EFormatElement* e = add(Kind::kSkipToChar);
                WChar x = i < n ? p[i++] : WChar(0);
                if (e) e->text = EWideString(x);
            } else if (v == 's') {
                add(Kind::kSkipAhead);
            } else if (v == 'x') {
                add(Kind::kSkipAheadX);
            } else if (v < 0x80 && HexDigitValue(v) >= 0) {
                if (i >= n || !IsUpperHexDigit(p[i])) {
                    return fail(EString(PLAT_SJIS(u8"%## による文字コードの書式が不正です。")));
                }
                // The code is built from two digits: "%2A" gives 2 * 16 + 10 = 42, the unit '*',
                // which would otherwise be read as a repetition.
                WChar code = WChar(HexDigitValue(v) * 16 + UpperHexValue(p[i++]));
                EFormatElement* e = add(Kind::kLiteral);
                if (e) e->text = EWideString(code);
            } else {
                return fail(EString("%") + Narrow(&v, 1) +
                            PLAT_SJIS(u8" は定義されていないトークンタイプの指定です。"));
            }
            continue;
        }
        if (u == '\\') {
            i++;
            // A backslash with nothing or a NUL unit behind it stands for the end of the text.
            // Compilation stops there, and whatever follows the NUL is ignored. Before any other
            // unit the backslash makes that unit a literal.
            if (i >= n || p[i] == 0) {
                add(Kind::kTextEnd);
                i = n;
                return kAxoSuccess;
            }
            EFormatElement* e = add(Kind::kLiteral);
            if (e) e->text = EWideString(p[i]);
            i++;
            continue;
        }
        if (u == '<') {
            i++;
            EFormatElement* e = add(Kind::kCharSet);
            // Takes the members when no element could be added, so that the set is still read to
            // its end and the pattern index stays right.
            EFormatElement scratch(Kind::kCharSet);
            if (!e) e = &scratch;
            if (i < n && p[i] == '-') {
                e->flags |= EFormatElement::kFlagNegated;
                i++;
            }
            bool hasPrevious = false;
            WChar previous = 0;
            // Remembers the unit as a possible start of a range, so it must be used for each
            // listed member. The units inside a range are added directly and leave `previous`
            // alone.
            auto member = [&](WChar m) {
                e->AddMember(m);
                previous = m;
                hasPrevious = true;
            };
            while (i < n && p[i] != '>') {
                WChar c = p[i++];
                if (c == '\\') {
                    if (i < n) member(p[i++]);
                } else if (c == '%') {
                    if (i < n && IsUpperHexDigit(p[i])) {
                        int value = UpperHexValue(p[i++]) * 16;
                        if (i < n && IsUpperHexDigit(p[i])) value += UpperHexValue(p[i++]);
                        member(WChar(value));
                    } else {
                        member('%');
                    }
                } else if (c == '-') {
                    if (i >= n) break;
                    // The unit behind '-' is taken as it stands, even '>', '%' or a backslash. In
                    // "a-f" the 'a' is already a member, the loop adds 'b' to 'e', and `member`
                    // adds 'f'. Without a smaller unit before it, only the end unit is added.
                    WChar to = p[i++];
                    if (hasPrevious && previous < to) {
                        // Ranges cover units below 128 only.
                        for (uint32_t x = previous + 1u; x < to && x < 128; x++)
                            e->AddMember(WChar(x));
                    }
                    member(to);
                } else {
                    member(c);
                }
            }
            if (i < n) i++;  // the closing '>'
            // A '*' directly behind '>' is consumed here as a flag of the set and does not become
            // a repetition element. The set then takes its run of units in one step.
            if (i < n && p[i] == '*') {
                e->flags |= EFormatElement::kFlagRepeated;
                i++;
            }
            continue;
        }
        if (u == '&') {
            i++;
            // "&text&" compares without regard to ASCII case, "&+text&" exactly, and "&!text&"
            // exactly against one whole token. Inside, a backslash protects '&' and itself;
            // without a closing '&' the text runs to the end of the pattern.
            uint32_t kind = Kind::kLiteral, flags = 0;
            if (i < n && p[i] == '+') {
                flags = EFormatElement::kFlagExact;
                i++;
            } else if (i < n && p[i] == '!') {
                kind = Kind::kToken;
                flags = EFormatElement::kFlagExact;
                i++;
            }
            EWideString text;
            while (i < n && p[i] != '&') {
                if (p[i] == '\\') {
                    i++;
                    if (i >= n) break;
                }
                text.Append(&p[i], 1);
                i++;
            }
            if (i < n) i++;  // the closing '&'
            EFormatElement* e = add(kind);
            if (e) {
                e->flags = flags;
                e->text = text;
            }
            continue;
        }
        if (u == '(') {
            if (captureOpen) return fail(EString(PLAT_SJIS(u8"() 括弧が二重に定義されています。")));
            captureOpen = true;
            add(Kind::kCaptureStart);
            i++;
            continue;
        }
        if (u == ')') {
            if (!captureOpen) {
                return fail(EString(PLAT_SJIS(u8"')' 括弧に対応する '(' 括弧がありません。")));
            }
            captureOpen = false;
            add(Kind::kCaptureEnd);
            i++;
            continue;
        }
        if (u == '[' || u == '{') {
            // Only brackets of the group's own kind are counted while its end is sought. Brackets
            // inside "<...>" or "&...&" count as well, so there they need a backslash in front.
            const WChar open = u, close = u == '[' ? ']' : '}';
            EFormatElement* group = add(open == '[' ? Kind::kOptional : Kind::kAlternatives);
            i++;
            uint32_t pieceStart = i;
            int level = 0;
            // Compiles one piece of the group's text into `into`.
            auto compilePiece = [&](uint32_t from, uint32_t to) -> bool {
                EFormatElement* into = group;
                // Each alternative gets a sequence of its own below the group, while the elements
                // of an optional part hang directly on it. MatchSequence relies on this shape: it
                // is called with the optional element itself, but with the children of an
                // alternatives element.
                if (group && open == '{') into = group->AddChild(Kind::kSequence);
                if (!into) return true;
                EStreamWideString piece(EWideString(p + from, int32_t(to - from)));
                // GetToken cuts the inner text by the classes of the piece, so they must equal
                // those of the outer pattern. Otherwise the same word could be split differently
                // inside and outside a group.
                piece.SetSeparatorSet(pattern->m_separators);
                piece.SetSymbolSet(pattern->m_symbols);
                return CompileElements(into, &piece, errorText) == kAxoSuccess;
            };
            while (i < n) {
                WChar c = p[i];
                if (c == '\\') {
                    i += 2;
                    continue;
                }
                // "%c" takes the next unit whatever it is, so the three units are stepped over
                // together. In "[%c]]" the first ']' is the character to look for and the second
                // one closes the group.
                if (c == '%' && i + 1 < n && p[i + 1] == 'c') {
                    i += 3;
                    continue;
                }
                if (c == open) {
                    level++;
                } else if (c == close) {
                    if (level == 0) break;
                    level--;
                } else if (c == '|' && open == '{' && level == 0) {
                    if (!compilePiece(pieceStart, i)) {
                        // The inner call has already put its message into `errorText`. Calling
                        // `fail` here would overwrite it, so only the read index is restored.
                        pattern->m_readIndex = start;
                        return kAxoErrorGeneral;
                    }
                    pieceStart = i + 1;
                }
                i++;
            }
            // The steps over two or three units can carry i beyond n, so the end is cut back. A
            // group that is not closed reaches to the end of the pattern.
            uint32_t end = i < n ? i : n;
            if (!compilePiece(pieceStart < end ? pieceStart : end, end)) {
                pattern->m_readIndex = start;
                return kAxoErrorGeneral;
            }
            i = end < n ? end + 1 : n;
            continue;
        }
        if (u == '*') {
            // Refers to whichever element stands directly before it in the sequence. A space in
            // the pattern before '*' is an element too, and then it is the space that is repeated.
            add(Kind::kRepeat);
            i++;
            continue;
        }
        // Anything else starts a token of the pattern.
        uint32_t before = i;
        EWideString token = pattern->GetToken(nullptr);
        // Guarantees progress: if GetToken consumed nothing, the loop would otherwise stay at the
        // same unit forever.
        if (i <= before) i = before + 1;
        EFormatElement* e = add(Kind::kToken);
        if (e) e->text = token;
    }
    return kAxoSuccess;
}

// ---------------------------------------------------------------------------
// Matching

AxoError EStreamWideString::MatchElement(EFormatElement* e, EString* errorText,
                                         EFormatCaptures* captures) {
    // Matches one element at the read index. On success the index stands behind the matched text;
    // on failure it returns to `start`, including spaces that were skipped on the way.
    if (!e) return kAxoErrorInvalidParam;
    DepthGuard depth;
    if (depth.TooDeep()) return kAxoErrorGeneral;
    const uint32_t start = Index();
    AxoError r = kAxoErrorGeneral;

    // Kinds 0 and 1: the text found against the element's text.
    auto mismatch = [&](uint32_t end) -> AxoError {
        const char* fixed = PLAT_SJIS(u8"文字列が一致しません。");
        if (!errorText) return AxoErrorFromText(fixed);
        EString message = Narrow(GetText() + start, end - start);
        message += PLAT_SJIS(u8" が ");
        message += Narrow(e->text.GetText(), e->text.GetLength());
        message += PLAT_SJIS(u8" と一致しません。");
        return TextError(errorText, message, fixed);
    };

    switch (e->kind) {
        case Kind::kToken: {
            SkipToken(nullptr);
            // The token is cut by the character classes of this text, while the element's text was
            // cut by those of the pattern. The lengths are compared first, so a pattern token "ab"
            // does not match the beginning of the word "abc".
            uint32_t end = Index();
            uint32_t n = e->text.GetLength();
            if (end - start == n && SameUnits(GetText() + start, e->text.GetText(), n,
                                              e->flags & EFormatElement::kFlagExact)) {
                return kAxoSuccess;
            }
            r = mismatch(end);
            break;
        }
        case Kind::kLiteral: {
            uint32_t n = e->text.GetLength();
            // Index() has cut `start` to the text length, so the subtraction cannot go below zero.
            // The test against n keeps the comparison inside the text.
            uint32_t available = m_length - start;
            if (available >= n && SameUnits(GetText() + start, e->text.GetText(), n,
                                            e->flags & EFormatElement::kFlagExact)) {
                m_readIndex = start + n;
                return kAxoSuccess;
            }
            r = mismatch(start + (available < n ? available : n));
            break;
        }
        case Kind::kSpace:
            SkipSpace();
            return kAxoSuccess;
        case Kind::kSkipToChar: {
            WChar x = e->text.GetAt(0);
            SkipToChar(x, 0);
            uint32_t at = Index();
            // The character found stays unread, so the next element of the pattern starts on it.
            // Reaching the end of the text counts as a failure.
            if (at < m_length && m_buffer[at] == x) return kAxoSuccess;
            const char* fixed = PLAT_SJIS(u8"閉じ記号が見つかりません。");
            if (!errorText) {
                r = AxoErrorFromText(fixed);
            } else {
                EString message = Narrow(e->text.GetText(), e->text.GetLength());
                message += PLAT_SJIS(u8" 記号が見つかりません。");
                r = TextError(errorText, message, fixed);
            }
            break;
        }
        case Kind::kAnyToken:
            // Succeeds at the end of the text too, where it consumes nothing. The repetition in
            // MatchSequence therefore has to check for progress itself.
            SkipToken(nullptr);
            return kAxoSuccess;
        case Kind::kSkipAhead:
        case Kind::kSkipAheadX: {
            // Alone, a skip-ahead moves to where the rest of its sequence can start.
            int32_t at = -1;
            if (e->parent) at = FindSequence(e->parent, e->parent->IndexOfChild(e) + 1, 0);
            if (at >= int32_t(start)) {
                m_readIndex = uint32_t(at);
                return kAxoSuccess;
            }
            r = StaticError(errorText, PLAT_SJIS(u8"適合する書式が見つかりません。"));
            break;
        }
        case Kind::kInteger: {
            if (SkipSpace()) return kAxoSuccess;  // only spaces were left
            uint32_t i = m_readIndex;
            // SkipSpace has answered that a unit is left, so this access is inside the text.
            // Spaces may stand between the sign and the digits: "- 12" matches as a whole.
            if (m_buffer[i] == '+' || m_buffer[i] == '-') i++;
            while (i < m_length && m_buffer[i] <= 32) i++;
            if (i < m_length && m_buffer[i] >= '0' && m_buffer[i] <= '9') {
                while (i < m_length && m_buffer[i] >= '0' && m_buffer[i] <= '9') i++;
                m_readIndex = i;
                return kAxoSuccess;
            }
            r = StaticError(errorText, PLAT_SJIS(u8"10進数字列ではありません。"));
            break;
        }
        case Kind::kTextEnd:
            // Trailing spaces are accepted and consumed; any other unit left over is an error.
            if (SkipSpace()) return kAxoSuccess;
            r = StaticError(errorText, PLAT_SJIS(u8"末尾に不正な文字を発見しました。"));
            break;
        case Kind::kCharSet: {
            uint32_t i = start;
            while (i < m_length && e->MatchesUnit(m_buffer[i])) {
                i++;
                if (!(e->flags & EFormatElement::kFlagRepeated)) break;
            }
            // A set needs at least one matching unit, even when repeated, and a negated set does
            // not match at the end of the text either.
            if (i > start) {
                m_readIndex = i;
                return kAxoSuccess;
            }
            r = StaticError(errorText, PLAT_SJIS(u8"文字コードが適合しません。"));
            break;
        }
        case Kind::kOptional: {
            EString local;
            EFormatCaptures found;
            // Here the optional part has to match, unlike in MatchSequence, where its absence is
            // no error. A repetition gets here through MatchElement, and the failure is what ends
            // its rounds.
            r = MatchSequence(e, 0, errorText ? &local : nullptr, captures ? &found : nullptr);
            if (r == kAxoSuccess) {
                MoveCaptures(found, captures);
                return kAxoSuccess;
            }
            r = Propagate(r, local, errorText);
            break;
        }
        case Kind::kAlternatives: {
            int32_t matched = -1;
            EFormatCaptures found;
            LastFailure last;
            for (int32_t j = 0; j < e->GetChildCount() && matched < 0; j++) {
                EString local;
                // A failed MatchSequence takes its captures back, so `found` holds only those of
                // the matching alternative when the loop ends. The first alternative that matches
                // wins, even if a later one would take more text.
                AxoError a = MatchSequence(e->GetChild(j), 0, errorText ? &local : nullptr,
                                           captures ? &found : nullptr);
                if (a == kAxoSuccess) {
                    matched = j;
                } else {
                    last.Keep(a, local);
                }
            }
            if (matched >= 0) {
                // Every group keeps its place: empty ones for the other alternatives.
                for (int32_t j = 0; j < matched; j++) {
                    AppendEmptyCaptures(captures, e->GetChild(j)->CountCaptureGroups());
                }
                MoveCaptures(found, captures);
                for (int32_t j = matched + 1; j < e->GetChildCount(); j++) {
                    AppendEmptyCaptures(captures, e->GetChild(j)->CountCaptureGroups());
                }
                return kAxoSuccess;
            }
            r = last.Resolve(errorText);
            break;
        }
        case Kind::kSequence:
            r = MatchSequence(e, 0, errorText, captures);
            if (r == kAxoSuccess) return r;
            break;
        // A '*' directly behind ')' therefore repeats nothing, because the capture mark before it
        // fails here.
        default:
            // Repetition and capture marks mean something only in a sequence.
            r = kAxoErrorGeneral;
            break;
    }
    m_readIndex = start;
    return r;
}

// Matches the children from `firstChild` on, one after the other and without going back: what an
// element has taken is not given up again. With "<a-z>*&a&" on "aaa" the set takes all three units
// and the literal then fails. Either the whole sequence matches, or the read index and the
// captures are as they were before the call.
AxoError EStreamWideString::MatchSequence(EFormatElement* seq, int firstChild, EString* errorText,
                                          EFormatCaptures* captures) {
    if (!seq) return kAxoErrorInvalidParam;
    DepthGuard depth;
    if (depth.TooDeep()) return kAxoErrorGeneral;
    const uint32_t saved = Index();
    const uint32_t kept = captures ? captures->GetLength() : 0;
    bool captureOpen = false;
    uint32_t captureStart = saved;

    for (int32_t i = firstChild < 0 ? 0 : firstChild; i < seq->GetChildCount(); i++) {
        EFormatElement* c = seq->GetChild(i);
        if (!c) continue;
        AxoError r = kAxoSuccess;
        switch (c->kind) {
            case Kind::kSkipAhead:
            case Kind::kSkipAheadX: {
                // Moves to where the next searchable element can start; the elements behind that
                // one are not tested. With "%s&b&&c&" on "b1bc" the search stops at index 0, and
                // the match fails on '1'. If nothing searchable follows in the whole pattern, the
                // answer is -1 and the sequence fails.
                int32_t at = FindSequence(seq, i + 1, 0);
                if (at < 0) {
                    r = StaticError(errorText, PLAT_SJIS(u8"適合する書式が見つかりません。"));
                } else {
                    SetReadIndex(uint32_t(at));
                }
                break;
            }
            case Kind::kRepeat: {
                EFormatElement* repeated = seq->GetChild(i - 1);
                // The repeated element has already been matched once in its own turn, so "&ab&*"
                // needs one "ab" and takes further ones: on "ababab" the literal takes the first
                // and this loop two more. "[&ab&]*" accepts none at all. Each round appends its
                // own captures, so later groups move up in number.
                while (repeated) {
                    uint32_t before = Index();
                    EFormatCaptures found;
                    if (MatchElement(repeated, nullptr, captures ? &found : nullptr) !=
                        kAxoSuccess) {
                        break;
                    }
                    // A round that consumed nothing would succeed again without end, so it ends
                    // the repetition and its captures are dropped.
                    if (Index() <= before) {
                        found.DeleteAll();
                        break;
                    }
                    MoveCaptures(found, captures);
                }
                break;
            }
            case Kind::kCaptureStart:
                captureOpen = true;
                captureStart = Index();
                break;
            case Kind::kCaptureEnd:
                if (captureOpen && captures) {
                    uint32_t end = Index();
                    if (end < captureStart) end = captureStart;
                    // Captures are stored when their group closes, so inner ones come first:
                    // "([(%t)])" gives the inner group index 0 and the outer one index 1.
                    AppendCapture(captures, GetText() + captureStart, end - captureStart);
                }
                captureOpen = false;
                break;
            case Kind::kOptional: {
                EString local;
                EFormatCaptures found;
                // The failure of an optional part goes into `local` and is dropped with it, so
                // `errorText` does not report a part that may be absent.
                if (MatchSequence(c, 0, errorText ? &local : nullptr,
                                  captures ? &found : nullptr) == kAxoSuccess) {
                    MoveCaptures(found, captures);
                } else {
                    AppendEmptyCaptures(captures, c->CountCaptureGroups());
                }
                break;
            }
            case Kind::kAlternatives: {
                bool matched = false;
                LastFailure last;
                // The loop goes on after a match so that the remaining alternatives fill their
                // places. With "{(&a&)|(&b&)|(&c&)}" on "b" the captures are empty, "b", empty,
                // and the second group has index 1 whichever alternative matches.
                for (int32_t j = 0; j < c->GetChildCount(); j++) {
                    EFormatElement* alternative = c->GetChild(j);
                    if (!alternative) continue;
                    if (matched) {
                        AppendEmptyCaptures(captures, alternative->CountCaptureGroups());
                        continue;
                    }
                    EString local;
                    EFormatCaptures found;
                    AxoError a = MatchSequence(alternative, 0, errorText ? &local : nullptr,
                                               captures ? &found : nullptr);
                    if (a == kAxoSuccess) {
                        matched = true;
                        MoveCaptures(found, captures);
                    } else {
                        AppendEmptyCaptures(captures, alternative->CountCaptureGroups());
                        last.Keep(a, local);
                    }
                }
                if (matched) {
                    if (errorText) *errorText = EString();
                } else {
                    r = last.Resolve(errorText);
                }
                break;
            }
            case Kind::kSequence:
                r = MatchSequence(c, 0, errorText, captures);
                break;
            default:
                // The kinds that get here contain no capture groups, so no array is passed on.
                r = MatchElement(c, errorText, nullptr);
                break;
        }
        if (r != kAxoSuccess) {
            m_readIndex = saved;
            // Also removes the placeholders that failed alternatives have appended. `r` may point
            // into `errorText`, which must stay unchanged from here on.
            TruncateCaptures(captures, kept);
            return r;
        }
    }
    return kAxoSuccess;
}

// ---------------------------------------------------------------------------
// Searching

int32_t EStreamWideString::FindElement(EFormatElement* parent, int index, EFormatElement* e,
                                       uint32_t flags) {
    // Looks for the first place at or after the read index where `e` can match. `parent` and
    // `index` tell where to go on when an optional part or a group of alternatives is not found; a
    // null `parent` turns this off. The read index is the same afterwards.
    if (!e) return -1;
    DepthGuard depth;
    if (depth.TooDeep()) return -1;
    const uint32_t saved = Index();
    int32_t answer = -1;
    if (e->kind == Kind::kOptional || e->kind == Kind::kAlternatives) {
        if (e->kind == Kind::kOptional) {
            answer = FindSequence(e, 0, flags);
        } else {
            for (int32_t j = 0; j < e->GetChildCount(); j++) {
                int32_t at = FindSequence(e->GetChild(j), 0, flags);
                // The earliest place among the alternatives wins: with "{&b&|&a&}" on "xab" they
                // are found at 2 and 1, and the answer is 1. A place at the very end is not
                // counted, since some elements match there without any text.
                if (at >= 0 && uint32_t(at) < m_length && (answer < 0 || at < answer)) answer = at;
            }
        }
        if (answer < 0 && parent) answer = FindSequence(parent, index + 1, flags);
    } else {
        for (;;) {
            uint32_t at = Index();
            // The element is tried at the end of the text as well, before the loop stops, because
            // the end mark and the integer can match there.
            if (MatchElement(e, nullptr, nullptr) == kAxoSuccess) {
                answer = int32_t(at);
                break;
            }
            m_readIndex = at;
            if (at >= m_length) break;
            // Literals and sets may begin inside a word, so they are tried at each unit: "&b&" is
            // found at index 1 of "ab". The other kinds are tried at the starts of tokens only.
            if (e->kind == Kind::kLiteral || e->kind == Kind::kCharSet) {
                m_readIndex = at + 1;
            } else {
                SkipToken(nullptr);
                SkipSpace();
                // Guarantees that the search moves on even if neither skip consumed anything.
                if (Index() <= at) m_readIndex = at + 1;
            }
        }
    }
    m_readIndex = saved;
    return answer;
}

// Answers where the first searchable child from `firstChild` on can start; one element decides,
// and those behind it are not tested. Spaces and capture marks are passed over, as they have no
// place of their own to look for. The read index does not change, because FindElement restores it.
int32_t EStreamWideString::FindSequence(EFormatElement* seq, int firstChild, uint32_t flags) {
    if (!seq) return -1;
    DepthGuard depth;
    if (depth.TooDeep()) return -1;
    for (int32_t j = firstChild < 0 ? 0 : firstChild; j < seq->GetChildCount(); j++) {
        EFormatElement* c = seq->GetChild(j);
        if (!c) continue;
        if (c->kind == Kind::kSpace || c->kind == Kind::kCaptureStart ||
            c->kind == Kind::kCaptureEnd) {
            continue;
        }
        if (c->kind == Kind::kRepeat) {
            // A search arrives here when it starts directly at the repetition, for instance behind
            // an optional part that was not found. The text may then go on with another round or
            // with what follows, so the smaller of the two positions is answered.
            EFormatElement* repeated = seq->GetChild(j - 1);
            if (!repeated) continue;
            int32_t behind = FindSequence(seq, j + 1, flags);
            if (IsActive(c)) return behind;
            int32_t own;
            {
                ActiveGuard active(c);
                // No parent is passed, because what follows the repetition has already been
                // searched as `behind`.
                own = FindElement(nullptr, -1, repeated, flags);
            }
            if (own < 0) return behind;
            if (behind < 0) return own;
            return own < behind ? own : behind;
        }
        return FindElement(seq, j, c, flags);
    }
    // The sequence is exhausted: go on after it in the nearest enclosing
    // sequence or optional part (alternatives are passed over).
    EFormatElement* child = seq;
    EFormatElement* ancestor = seq->parent;
    // When one alternative is exhausted, the pattern goes on behind the whole group, not at the
    // next alternative. `child` therefore becomes the group, whose index is looked up in its
    // parent.
    while (ancestor && ancestor->kind == Kind::kAlternatives) {
        child = ancestor;
        ancestor = ancestor->parent;
    }
    if (!ancestor) return -1;
    return FindSequence(ancestor, ancestor->IndexOfChild(child) + 1, flags);
}

// ---------------------------------------------------------------------------
// Operations

AxoError EStreamWideString::ParseFormatted(EStreamWideString* pattern, EString* errorText,
                                           EFormatCaptures* captures) {
    // Compiles the pattern into a temporary tree and matches it at the read index. On success the
    // read index stands behind the match; text left over is no error unless the pattern ends with
    // a single backslash.
    if (!pattern) return kAxoErrorInvalidParam;
    EFormatElement root(Kind::kSequence);
    EString message;
    const uint32_t patternStart = pattern->Index();
    AxoError compiled = CompileElements(&root, pattern, &message);
    // The pattern stays usable for the next operation.
    pattern->m_readIndex = patternStart;
    if (compiled != kAxoSuccess) {
        const char* prefix = PLAT_SJIS(u8"書式構文のエラー：");
        return TextError(errorText, EString(prefix) + message, prefix);
    }
    // Cleared only after the pattern has compiled, so a faulty pattern leaves the earlier captures
    // in place. After a failed match the array is empty.
    if (captures) captures->DeleteAll();
    return MatchSequence(&root, 0, errorText, captures);
}

// A pattern that does not compile gives -1, just like one that is not found. A position only says
// that the first searchable element fits there; whether the whole pattern matches is for
// ParseFormatted to find out.
int32_t EStreamWideString::FindFormatted(EStreamWideString* pattern, uint32_t flags) {
    if (!pattern) return -1;
    EFormatElement root(Kind::kSequence);
    const uint32_t patternStart = pattern->Index();
    AxoError compiled = CompileElements(&root, pattern, nullptr);
    pattern->m_readIndex = patternStart;
    if (compiled != kAxoSuccess) return -1;
    return FindSequence(&root, 0, flags);
}

// Searches for a possible start, matches there, and copies the text between matches unchanged.
// With the pattern "(<0-9>*)" and the replacement "[%0%]", "a1b22" becomes "a[1]b[22]". Text
// before the read index is not part of the result, and the read index is restored.
AxoError EStreamWideString::ReplaceFormatted(EWideString* result, EStreamWideString* pattern,
                                             const WChar* replacement, uint32_t flags) {
    if (!result || !pattern) return kAxoErrorInvalidParam;
    EFormatElement root(Kind::kSequence);
    const uint32_t patternStart = pattern->Index();
    AxoError compiled = CompileElements(&root, pattern, nullptr);
    pattern->m_readIndex = patternStart;
    if (compiled != kAxoSuccess) return AXO_ERROR_TEXT(u8"書式構文のエラー");

    // The result is built aside and assigned after the last read of the text, so `result` may be
    // this text itself. If the pattern does not compile, `result` stays unchanged.
    EWideString out;
    const EWideString templateText(replacement);
    const uint32_t start = Index();
    uint32_t copied = start;  // the end of the text already taken into `out`
    uint32_t from = start;    // where the next search begins
    while (from <= m_length) {
        m_readIndex = from;
        int32_t found = FindSequence(&root, 0, flags);
        // Also true for -1, when nothing more is found.
        if (found < int32_t(from)) break;
        uint32_t at = uint32_t(found);
        m_readIndex = at;
        EFormatCaptures captures;
        // FindSequence has tested one element only, so the full match decides. After a failure
        // `copied` stays where it is, and the units passed over are copied with the next match or
        // with the rest at the end.
        if (MatchSequence(&root, 0, nullptr, &captures) == kAxoSuccess) {
            uint32_t end = Index();
            out.Append(GetText() + copied, int32_t(at - copied));
            // A fresh copy for each match, because ExpandCaptures replaces the references in
            // place.
            EWideString expanded(templateText);
            ExpandCaptures(&expanded, &captures);
            out += expanded;
            copied = end > at ? end : at;
            // An empty match is not tried again: the search steps past it.
            from = end > at ? end : at + 1;
        } else {
            // The pattern can start here but does not match: search behind it.
            from = at + 1;
        }
    }
    if (copied < m_length) out.Append(GetText() + copied, int32_t(m_length - copied));
    *result = out;
    m_readIndex = start;
    return kAxoSuccess;
}

// Copies the text and puts captures in place of the references, counted from 0. With the captures
// "ab" and "cd", "x%1%y%%" becomes "xcdy%", since "%%" stands for one '%'. Inserted captures are
// not searched for references again.
AxoError EStreamWideString::ExpandCaptures(EWideString* text, EFormatCaptures* captures) {
    if (!text || text->Find(WChar('%')) < 0) return kAxoSuccess;
    const WChar* t = text->GetText();
    const uint32_t n = text->GetLength();
    EWideString out;
    uint32_t i = 0;
    while (i < n) {
        if (t[i] != '%') {
            uint32_t j = i;
            while (j < n && t[j] != '%') j++;
            out.Append(t + i, int32_t(j - i));
            i = j;
            continue;
        }
        if (i + 1 < n && t[i + 1] == '%') {
            out.Append(t + i, 1);
            i += 2;
            continue;
        }
        uint32_t close = i + 1;
        while (close < n && t[close] != '%') close++;
        if (close >= n) {
            // A final '%' without a partner stays as it is.
            out.Append(t + i, int32_t(n - i));
            break;
        }
        bool digit = false, sign = false, negative = false;
        int64_t number = 0;
        for (uint32_t k = i + 1; k < close; k++) {
            WChar u = t[k];
            // Spaces are ignored anywhere in the reference, so "% 1 %" means the same as "%1%".
            if (u <= 32) continue;
            if (!digit && !sign && (u == '+' || u == '-')) {
                sign = true;
                negative = u == '-';
                continue;
            }
            // Reading stops at the first unit that is not a digit, and the digits before it count:
            // "%1a%" refers to capture 1.
            if (u < '0' || u > '9') break;
            digit = true;
            // Stops growing at the limit, so a long row of digits cannot overflow the 64-bit
            // number. Such a value then fails the range test below.
            if (number < 0x7FFFFFFF) number = number * 10 + (u - '0');
        }
        if (negative) number = -number;
        // A reference without digits, with a negative number or beyond the last capture is
        // replaced by nothing; its percent signs disappear as well.
        if (digit && captures && number >= 0 && number < int64_t(captures->GetLength())) {
            if (const EWideString* capture = captures->GetAt(uint32_t(number))) out += *capture;
        }
        i = close + 1;
    }
    *text = out;
    return kAxoSuccess;
}
