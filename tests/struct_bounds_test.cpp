// A caller's struct is read and written only within its struct_size: each
// struct-taking call gets a struct whose struct_size is the least the library
// takes and that ends where an inaccessible page begins, so any access past
// struct_size (up to today's sizeof, say) ends the test with a fault.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "api/struct_size.h"
#include "sample/samples.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

// Two pages, the second inaccessible; a struct is put so that it ends at the
// boundary.
class GuardedPage {
public:
    // base_ stays null if either step fails. After a failed mprotect the pages are unmapped here
    // and the pointer reset, so the destructor does not unmap them again.
    GuardedPage() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
        void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(p);
        if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            ::munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_) ::munmap(base_, 2 * page_);
    }
    // The destructor unmaps the pages, so a copy would unmap them twice.
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // To be checked before least(), which computes addresses from base_ without testing it.
    bool ok() const { return base_ != nullptr; }

    // A zeroed T of the least size the library takes, ending at the guard.
    template <class T>
    T* least() {
        const std::size_t size = kLeastSize<T>;
        // With a page of 4096 bytes and a least size of 24, the struct starts at 4072 and its last
        // byte is 4095, right before the guard.
        unsigned char* at = base_ + page_ - size;
        // Clears the whole page, so each call wipes the struct handed out before it. Anything that
        // struct points to has to be freed first.
        std::memset(base_, 0, page_);
        std::memcpy(at, &size, sizeof size);  // struct_size leads every such struct
        // The full T may reach into the guard page. Only members within the least size may be
        // touched through this pointer, and the struct must not be copied as a whole.
        return reinterpret_cast<T*>(at);
    }

private:
    std::size_t page_;
    unsigned char* base_ = nullptr;
};

// Least sizes that are not a multiple of the struct's alignment put it at an
// address that the undefined-behaviour sanitizer reports as misaligned: those
// run in the builds without it.
template <class T>
bool placeable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The struct ends on a page boundary, so its start is aligned exactly when its size is a
    // multiple of the alignment. A size of 20 with alignment 8 would start 4 bytes off.
    return kLeastSize<T> % alignof(T) == 0;
#else
    return true;
#endif
}

// Goes through a file, so the caller gets the bytes as write_sample() lays them out on disk. If
// the name is unknown, the test is marked failed, the result is empty and `tool` is left as it
// was, so callers check the result before using `tool`.
Bytes sample_file(const char* name, const ToolProfile*& tool) {
    for (const sample::SampleFile& s : sample::make_samples()) {
        if (s.name != name) continue;
        TempDir dir;
        EXPECT_TRUE(sample::write_sample(dir.path(), s));
        tool = s.tool;
        // The bytes are read before `dir` goes out of scope and removes the file.
        return read_bytes(dir / name);
    }
    ADD_FAILURE() << "no sample " << name;
    return {};
}

TEST(StructBounds, CallsStayWithinTheCallersStructSize) {
    GuardedPage guard;
    ASSERT_TRUE(guard.ok());
    const ToolProfile* tool = nullptr;
    const Bytes file = sample_file("keyss_v13.bin", tool);
    ASSERT_FALSE(file.empty());
    TempDir dir;
    write_bytes(dir / "in.bin", file);
    const std::string path = dir / "in.bin";
    const oldfmt_container form = tool->compressed ? OLDFMT_CONTAINER_COMPRESSED : OLDFMT_CONTAINER_PLAIN;
    // Has its full size on purpose: in the blocks that use it, only the struct under test lies at
    // the guard.
    const oldfmt_convert_options full{sizeof full, "5.45", OLDFMT_KIND_AUTO, 0};

    if (placeable<oldfmt_file_info>()) {
        EXPECT_EQ(oldfmt_read(file.data(), file.size(), form, guard.least<oldfmt_file_info>(), nullptr), OLDFMT_STATUS_OK);
        EXPECT_EQ(oldfmt_read_file(path.c_str(), form, guard.least<oldfmt_file_info>(), nullptr), OLDFMT_STATUS_OK);
        // One struct at a time is put at the guard, since both would need the same page. The next
        // block swaps the roles.
        oldfmt_inspection in{};
        in.struct_size = sizeof in;
        EXPECT_EQ(oldfmt_inspect(file.data(), file.size(), &in, guard.least<oldfmt_file_info>()), OLDFMT_STATUS_OK);
    }
    if (placeable<oldfmt_inspection>()) {
        oldfmt_file_info info{};
        info.struct_size = sizeof info;
        oldfmt_inspection* in = guard.least<oldfmt_inspection>();
        EXPECT_EQ(oldfmt_inspect(file.data(), file.size(), in, &info), OLDFMT_STATUS_OK);
        char text[64];
        // Reads the struct that the call above filled, so no new least() may come between them.
        oldfmt_inspection_reason(in, text, sizeof text);
    }
    if (placeable<oldfmt_conversion>()) {
        const auto conversion = [&] { return guard.least<oldfmt_conversion>(); };
        oldfmt_conversion* c = conversion();
        EXPECT_EQ(oldfmt_convert_file(tool->kind, "5.45", file.data(), file.size(), c), OLDFMT_STATUS_OK);
        // Has to run before the next conversion(), which zeroes the page and with it the only copy
        // of this pointer.
        oldfmt_free(c->output);
        Bytes out(oldfmt_convert_file_bound(tool->kind, file.size()));
        EXPECT_EQ(oldfmt_convert_file_into(tool->kind, "5.45", file.data(), file.size(), out.data(), out.size(),
                                           conversion()),
                  OLDFMT_STATUS_OK);
        const Bytes body(64, 0);
        c = conversion();
        // The status is not checked: whether 64 zero bytes convert does not matter here, only that
        // the struct is accessed within its bounds.
        oldfmt_convert_body(tool->kind, body.data(), body.size(), 0, c);
        oldfmt_free(c->output);
        c = conversion();
        EXPECT_EQ(oldfmt_convert(file.data(), file.size(), &full, c), OLDFMT_STATUS_OK);
        oldfmt_free(c->output);
        c = conversion();
        EXPECT_EQ(oldfmt_convert_losses(file.data(), file.size(), &full, c, nullptr), OLDFMT_STATUS_OK);
        oldfmt_free(c->output);
        char text[64];
        // This call and the one after it take the struct as input, filled by the last conversion,
        // so reads are held to the least size as well as writes.
        oldfmt_conversion_reason(c, text, sizeof text);
        std::uint32_t kinds = 0;
        oldfmt_conversion_overrides(c, &kinds);
    }
    if (placeable<oldfmt_convert_options>()) {
        const auto options = [&] {
            // Both members set here have to lie within the least size, or the test itself would
            // fault.
            oldfmt_convert_options* o = guard.least<oldfmt_convert_options>();
            o->release = "5.45";
            o->kind = OLDFMT_KIND_AUTO;
            return o;
        };
        oldfmt_conversion c{};
        c.struct_size = sizeof c;
        EXPECT_EQ(oldfmt_convert(file.data(), file.size(), options(), &c), OLDFMT_STATUS_OK);
        oldfmt_free(c.output);
        EXPECT_EQ(oldfmt_convert_losses(file.data(), file.size(), options(), &c, nullptr), OLDFMT_STATUS_OK);
        oldfmt_free(c.output);
        oldfmt_report* r = nullptr;
        EXPECT_EQ(oldfmt_report_new(OLDFMT_OPERATION_CHECK, file.data(), file.size(), options(), &r), OLDFMT_STATUS_OK);
        oldfmt_report_free(r);
        EXPECT_EQ(oldfmt_report_new_file(OLDFMT_OPERATION_CONVERT, path.c_str(), options(), &r), OLDFMT_STATUS_OK);
        oldfmt_report_free(r);
        // Takes no file bytes, only a status that says why there are none, so the options are the
        // only caller's struct it reads.
        EXPECT_EQ(oldfmt_report_new_unread(OLDFMT_OPERATION_CONVERT, options(), OLDFMT_STATUS_UNREADABLE, nullptr, &r),
                  OLDFMT_STATUS_OK);
        oldfmt_report_free(r);
    }
    if (placeable<oldfmt_plan>()) {
        EXPECT_EQ(oldfmt_plan_kind(OLDFMT_KIND_KEYSS, 13, guard.least<oldfmt_plan>()), OLDFMT_STATUS_OK);
    }
    if (placeable<oldfmt_verdict>()) {
        char reason[256];
        EXPECT_EQ(oldfmt_check(file.data(), file.size(), "5.45", OLDFMT_KIND_AUTO, guard.least<oldfmt_verdict>(),
                               reason, sizeof reason),
                  OLDFMT_STATUS_OK);
    }
    if (placeable<oldfmt_losses>()) {
        oldfmt_losses* l = guard.least<oldfmt_losses>();
        // Without a conversion struct, the losses are the only struct the call fills.
        EXPECT_EQ(oldfmt_convert_losses(file.data(), file.size(), &full, nullptr, l), OLDFMT_STATUS_OK);
        char text[256];
        EXPECT_GT(oldfmt_losses_summary(l, text, sizeof text), 0u);
        // Freed before least() is called again below, which would wipe the pointer.
        oldfmt_free(l->losses);
        const Bytes body(1132, 0);
        l = guard.least<oldfmt_losses>();
        // As with the zero body above, the outcome is left open and only the bounds count.
        oldfmt_body_losses(OLDFMT_KIND_KEYSS, body.data(), body.size(), 0, l);
        oldfmt_free(l->losses);
    }
}

}  // namespace
}  // namespace oldfmt::test
