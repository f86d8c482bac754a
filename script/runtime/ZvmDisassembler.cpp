/*
 * Turns script byte code into readable text by walking it one instruction at a time.
 * zvmDecodeInstruction writes the offset and the opcode's name, then a Reader placed after the
 * opcode byte consumes the operands while Operands picks the layout and appends what it reads to
 * the same string. The Reader's final position becomes the next offset, so a layout wrong by one
 * byte garbles what follows. A failed read or an unknown opcode moves the offset to the end of the
 * code, which also ends the loop of zvmDisassemble. The image supplies the text of literals and
 * may be null.
 */
#include "script/runtime/ZvmDisassembler.h"

#include <cstdio>
#include <cstring>

#include "script/runtime/ZvmExecutionImage.h"

namespace {

// The index is the opcode, in the same numbering as the switch in ZvmContext::ExecuteInstruction.
const char* const kNames[16] = {
    "CreateVariable", "Free",    "Load",        "Store",           "Enter",   "Leave",
    "Jump",           "CondJump", "Call",       "Return",          "Element", "ElementIndirect",
    "Operate",        "Unary",   "Compare",     "CallByReference",
};
const char* const kStorage[6] = {"immediate", "local", "this", "global", "static", "auto"};

// Converts UTF-16 to UTF-8, joining surrogate pairs first. D83D DE00 gives 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600, written as F0 9F 98 80. A surrogate without its partner is written as a
// three-byte sequence of its own.
void AppendUtf8(std::string* out, const char16_t* s, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            out->push_back(char(0xC0 | (c >> 6)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(char(0xE0 | (c >> 12)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (c >> 18)));
            out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

// Cursor over the operand bytes. Each read checks the bounds first and returns false without
// moving when too few bytes remain.
class Reader {
public:
    Reader(const uint8_t* code, uint32_t size, uint32_t at, const ZvmExecutionImage* image,
           std::string* text)
        : code_(code), size_(size), at_(at), image_(image), text_(text) {}

    bool U8(uint32_t* v) {
        if (at_ >= size_) return false;
        *v = code_[at_++];
        return true;
    }
    bool I32(int32_t* v) {
        // Widened to 64 bits so that the sum cannot wrap when the position is near the 32-bit
        // limit.
        if (uint64_t(at_) + 4 > size_) return false;
        memcpy(v, code_ + at_, 4);
        at_ += 4;
        return true;
    }
    bool U64(uint64_t* v) {
        if (uint64_t(at_) + 8 > size_) return false;
        memcpy(v, code_ + at_, 8);
        at_ += 8;
        return true;
    }
    // Reads a string operand in one of two forms: a 32-bit count followed by that many UTF-16
    // units, or the literal marker followed by an index into the image's literals. An inline "ab"
    // takes 4 + 4 = 8 bytes.
    bool Str() {
        int32_t n = 0;
        if (!I32(&n)) return false;
        uint32_t count = uint32_t(n);
        if (count == ZvmExecutionImage::kLiteralMarker) {
            int32_t k = 0;
            if (!I32(&k)) return false;
            // Without an image, or for an index it does not know, just the number is printed.
            ZvmString* s = image_ ? image_->GetLiteral(uint32_t(k)) : nullptr;
            Put(" #" + std::to_string(uint32_t(k)));
            if (s) {
                *text_ += "\"";
                AppendUtf8(text_, s->GetText().GetText(), s->GetText().GetLength());
                *text_ += "\"";
            }
            return true;
        }
        // Checked before the buffer is allocated, so a damaged count cannot ask for gigabytes. It
        // also keeps count * 2 below from overflowing.
        if (uint64_t(at_) + uint64_t(count) * 2 > size_) return false;
        std::u16string units(count, u'\0');
        memcpy(units.data(), code_ + at_, size_t(count) * 2);
        at_ += count * 2;
        *text_ += " \"";
        AppendUtf8(text_, units.data(), count);
        *text_ += "\"";
        return true;
    }
    void Put(const std::string& s) { *text_ += s; }
    void Num(int64_t v) { Put(" " + std::to_string(v)); }
    uint32_t At() const { return at_; }

private:
    const uint8_t* code_;
    uint32_t size_;
    uint32_t at_;
    const ZvmExecutionImage* image_;
    std::string* text_;
};

// Prints the operands of one opcode. The layouts must agree with what the interpreter's handlers
// read. On false, the text of the operands already read stays in the output.
bool Operands(Reader& r, uint32_t op) {
    uint32_t a = 0, b = 0;
    int32_t i = 0;
    uint64_t q = 0;
    switch (op) {
        case 0:
            if (!r.U8(&a) || !r.U8(&b)) return false;
            r.Put(a < 6 ? std::string(" ") + kStorage[a] : " storage" + std::to_string(a));
            r.Num(b);
            // A kind of 0 has an additional string in front of the name.
            if (b == 0 && !r.Str()) return false;
            return r.Str();
        case 2:
            if (!r.U8(&a) || !r.U8(&b)) return false;
            r.Put(a < 6 ? std::string(" ") + kStorage[a] : " storage" + std::to_string(a));
            r.Num(b);
            // For an immediate value the second byte selects the form of the data: a string, a
            // 32-bit integer, a real, a 64-bit integer, or nothing at all.
            if (a == 0) {
                switch (b) {
                    case 0: case 6: return r.Str();
                    case 4: case 8: if (!r.I32(&i)) return false; r.Num(i); return true;
                    case 5: {
                        if (!r.U64(&q)) return false;
                        double d;
                        memcpy(&d, &q, 8);
                        char buf[40];
                        // Seventeen significant digits are enough to read back the same double.
                        snprintf(buf, sizeof buf, " %.17g", d);
                        r.Put(buf);
                        return true;
                    }
                    case 7: if (!r.U64(&q)) return false; r.Num(int64_t(q)); return true;
                    default: return true;
                }
            }
            if (b == 4) {
                if (!r.I32(&i)) return false;
                r.Num(i);
                return true;
            }
            if (b == 6) return r.Str();
            return true;
        case 3: case 9: case 12: case 13: case 14:
            if (!r.U8(&a)) return false;
            r.Num(a);
            return true;
        case 4: {
            if (!r.Str() || !r.I32(&i)) return false;
            r.Num(i);
            // A count of -1 marks another form: a flag byte, and when that is zero a jump
            // distance.
            if (i == -1) {
                if (!r.U8(&a)) return false;
                r.Num(a);
                if (a) return true;
                if (!r.I32(&i)) return false;
                r.Put(" -> " + std::to_string(uint32_t(r.At() + uint32_t(i))));
                return true;
            }
            for (int32_t p = 0; p < i; p++) {
                if (!r.U8(&a)) return false;
                r.Num(a);
                if (a == 0 && !r.Str()) return false;
                if (!r.Str()) return false;
            }
            return true;
        }
        case 6:
            if (!r.I32(&i)) return false;
            // Distances count from the end of the operand. A Jump at 10 has its distance at 11 to
            // 14, so At() is 15; a distance of -5 leads to 10, the unsigned sum wrapping as
            // intended.
            r.Put(" -> " + std::to_string(uint32_t(r.At() + uint32_t(i))));
            return true;
        case 7:
            if (!r.U8(&a) || !r.I32(&i)) return false;
            r.Num(a);
            r.Put(" -> " + std::to_string(uint32_t(r.At() + uint32_t(i))));
            return true;
        case 8:
            if (!r.U8(&a) || !r.I32(&i)) return false;
            r.Num(a);
            r.Num(uint32_t(i));
            return r.Str();
        case 10:
            if (!r.U8(&a)) return false;
            r.Num(a);
            if (a == 4) {
                if (!r.I32(&i)) return false;
                r.Num(i);
                return true;
            }
            if (a == 6) return r.Str();
            return true;
        case 15:
            if (!r.U8(&a) || !r.I32(&i)) return false;
            r.Num(a);
            r.Num(uint32_t(i));
            return true;
        // Free, Leave and ElementIndirect have no operands.
        default:
            return true;
    }
}

}  // namespace

bool zvmDecodeInstruction(const uint8_t* code, uint32_t size, uint32_t* offset,
                          const ZvmExecutionImage* image, std::string* text) {
    char head[16];
    snprintf(head, sizeof head, "%04u: ", *offset);
    *text = head;
    if (!code || *offset >= size) {
        *text += "<end>";
        *offset = size;
        return false;
    }
    uint32_t op = code[*offset];
    if (op >= 16) {
        *text += "<bad opcode " + std::to_string(op) + ">";
        *offset = size;
        return false;
    }
    *text += kNames[op];
    // Operands start one byte after the opcode.
    Reader r(code, size, *offset + 1, image, text);
    if (!Operands(r, op)) {
        *text += " <truncated>";
        *offset = size;
        return false;
    }
    *offset = r.At();
    return true;
}

std::string zvmDisassemble(const uint8_t* code, uint32_t size, const ZvmExecutionImage* image) {
    std::string out, line;
    uint32_t at = 0;
    while (at < size) {
        // The result can be ignored: on failure the line already holds the reason and the offset
        // is at the end, so the loop stops.
        zvmDecodeInstruction(code, size, &at, image, &line);
        out += line;
        out += "\n";
    }
    return out;
}

std::string zvmDisassemble(const ZvmExecutionImage& image) {
    return zvmDisassemble(image.GetCode(), image.GetCodeSize(), &image);
}
