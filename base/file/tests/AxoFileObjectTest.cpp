/*
 * Checks how a file reaches its siblings through its parent and what the base class answers by
 * itself. The container acts as the parent: it records the mode and returns a memory file whose
 * content is the requested name, so reading the sibling shows exactly what was passed on. Without
 * a parent the member opens nothing.
 */
#include "base/file/AxoFileObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/file/EMemoryFile.h"

namespace {

// A container that answers OpenFile with a memory file holding the name.
class Container : public EMemoryFile {
public:
    AxoFileObject* OpenFile(const WChar* name, uint32_t mode) override {
        lastMode = mode;
        auto* f = new EMemoryFile;
        f->Create(0);
        for (const WChar* p = name; *p; ++p) {
            char c = static_cast<char>(*p);
            f->Write(&c, 1);
        }
        // The writes left the position at the end; a read there would give nothing.
        f->Seek(0, kAxoSeekBegin);
        return f;
    }
    uint32_t lastMode = 0;
};

TEST(AxoFileObjectTest, SiblingsAreOpenedThroughTheParent) {
    Container parent;
    EMemoryFile member;
    EXPECT_EQ(member.GetParentFile(), nullptr);
    EXPECT_EQ(member.OpenFile(u"a.xml", kAxoFileRead), nullptr);

    member.SetParentFile(&parent);
    std::unique_ptr<AxoFileObject> sibling(member.OpenFile(u"sub/b.xml", 0x12));
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(parent.lastMode, 0x12u);
    char name[16];
    uint32_t n = sibling->Read(name, sizeof name);
    EXPECT_EQ(std::string(name, n), "sub/b.xml");

    // The base form of truncation is not supported.
    EMemoryFile plain;
    EXPECT_TRUE(plain.IsKindOf("AxoFileObject"));
    // The qualified call bypasses the virtual dispatch, so the base version answers.
    EXPECT_EQ(plain.AxoFileObject::SetEndOfFile(), kAxoErrorGeneral);
    EXPECT_EQ(plain.DynamicCast("AxoFileObject"), static_cast<AxoFileObject*>(&plain));
}

}  // namespace
