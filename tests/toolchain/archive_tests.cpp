/*
 * Checks the unpacking of toolchain archives and their SHA-256 digests. Working archives come from
 * two helpers: pack_7z packs a real folder tree, and craft_7z writes entries by name, so names and
 * links that no folder tree would give can be tried. The tests call extract_toolchain_archive and,
 * where files matter, look at the disk as well, because a refusal must also leave nothing behind.
 * The Digest tests compare hash_toolchain_archive with the sha256sum program and try
 * digest_matches on its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures.hpp"
#include "toolchain/toolchain.hpp"

namespace fs = std::filesystem;

namespace {

const std::string k_extract_prefix = "解压失败: ";

// The three paths lie side by side in one temporary folder, so ../outside as seen from the
// destination is still within it. None of them exists until a test makes it.
class ArchiveTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path source() const { return dir.path() / "source"; }
    fs::path destination() const { return dir.path() / "dest"; }
    fs::path archive() const { return dir.path() / "toolchain.7z"; }
};

struct FilterCase {
    const char* name;
    Filter filter;
};

// GoogleTest finds this through the argument's type and prints the case name instead of raw bytes;
// it must stay in the namespace of FilterCase.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ArchiveFilters : public ArchiveTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ArchiveFilters, unpacks_the_toolchain_layout_with_a_runnable_compiler)
{
    write_fake_compiler(source() / "mingw64" / "bin" / "g++.exe", "g++ (packed) 13.1.0");
    write_file(source() / "mingw64" / "include" / "stdio.h", std::string(5000, 'x') + "\n");
    fs::create_symlink("../bin/g++.exe", source() / "mingw64" / "include" / "compiler");
    write_file(source() / "mingw64" / "share" / "说明.txt", "说明");
    pack_7z(source(), archive(), GetParam().filter);
    fs::create_directories(destination());

    auto unpacked = extract_toolchain_archive(archive(), destination());

    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(tree(destination()),
              (std::vector<std::string>{"mingw64/bin/g++.exe", "mingw64/include/compiler", "mingw64/include/stdio.h",
                                        "mingw64/share/说明.txt"}));
    EXPECT_EQ(read_file(destination() / "mingw64" / "include" / "stdio.h"), std::string(5000, 'x') + "\n");
    EXPECT_EQ(fs::read_symlink(destination() / "mingw64" / "include" / "compiler"), "../bin/g++.exe");
    // Running the unpacked script shows that its execute permission came through the archive,
    // which the listing of names cannot tell.
    EXPECT_EQ(probe_compiler_version((destination() / "mingw64" / "bin" / "g++.exe").string()),
              "g++ (packed) 13.1.0");
}

INSTANTIATE_TEST_SUITE_P(Filters, ArchiveFilters,
                         ::testing::Values(FilterCase{"lzma2", Filter::None}, FilterCase{"lzma_bcj", Filter::Bcj},
                                           FilterCase{"bcj2", Filter::Bcj2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveTest, a_file_that_is_no_7z_archive_fails_with_the_reader_text)
{
    write_file(archive(), "this is not an archive at all");
    auto unpacked = extract_toolchain_archive(archive(), destination());
    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().starts_with(k_extract_prefix)) << unpacked.error();
    EXPECT_GT(unpacked.error().size(), k_extract_prefix.size());
}

TEST_F(ArchiveTest, a_truncated_archive_fails_with_the_reader_text)
{
    write_file(source() / "mingw64" / "bin" / "g++.exe", std::string(200000, 'a') + "tail");
    pack_7z(source(), archive(), Filter::None);
    std::string whole = read_file(archive());
    // A 7z file keeps its index at the end, so the first half has lost it although it still starts
    // like an archive.
    write_file(archive(), whole.substr(0, whole.size() / 2));
    auto unpacked = extract_toolchain_archive(archive(), destination());
    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().starts_with(k_extract_prefix)) << unpacked.error();
}

TEST_F(ArchiveTest, a_missing_archive_fails_with_the_reader_text)
{
    auto unpacked = extract_toolchain_archive(archive(), destination());
    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().starts_with(k_extract_prefix)) << unpacked.error();
}

struct EscapeCase {
    const char* name;
    std::vector<CraftedEntry> entries;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class ArchiveEscapes : public ArchiveTest, public ::testing::WithParamInterface<EscapeCase> {};

// Each archive tries to place something next to the destination, in "outside".
TEST_P(ArchiveEscapes, entries_leaving_the_destination_are_refused)
{
    fs::create_directories(destination());
    fs::create_directories(dir.path() / "outside");
    craft_7z(archive(), GetParam().entries);

    auto unpacked = extract_toolchain_archive(archive(), destination());

    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().starts_with(k_extract_prefix)) << unpacked.error();
    EXPECT_EQ(tree(dir.path() / "outside"), std::vector<std::string>{});
    // Whatever is left in the destination must lead back into it once links are followed. The
    // slash added to the prefix matters: without it a sibling such as dest2 would pass as inside
    // dest.
    for (const auto& name : tree(destination())) {
        auto resolved = fs::weakly_canonical(destination() / name);
        auto inside = fs::canonical(destination());
        EXPECT_TRUE(resolved.string().starts_with(inside.string() + "/")) << name << " -> " << resolved;
    }
}

const std::string k_outside_abs = "/outside-of-everything-toolchain-test/x";

// A name with .. is refused even when it comes out inside, as mingw64/../evil.txt does. Links are
// judged by where they lead: from mingw64, ../../outside climbs past the destination. The last
// case shows only when links are followed. Read as text, up/../../outside in mingw64 means outside
// within the destination; but up is mingw64 itself, so the two steps up reach the destination's
// parent. In the same way bin/up2 leads back to mingw64.
INSTANTIATE_TEST_SUITE_P(
    Escapes, ArchiveEscapes,
    ::testing::Values(
        EscapeCase{"dot_dot_first", {{.name = "../outside/evil.txt", .content = "evil"}}},
        EscapeCase{"dot_dot_inside", {{.name = "mingw64/../../outside/evil.txt", .content = "evil"}}},
        EscapeCase{"dot_dot_that_stays_inside", {{.name = "mingw64/../evil.txt", .content = "evil"}}},
        EscapeCase{"absolute_name", {{.name = k_outside_abs, .content = "evil"}}},
        EscapeCase{"link_up_and_out", {{.name = "mingw64/out", .link_target = "../../outside"}}},
        EscapeCase{"absolute_link", {{.name = "mingw64/out", .link_target = "/etc"}}},
        EscapeCase{"write_through_a_link",
                   {{.name = "mingw64/out", .link_target = "../../outside"},
                    {.name = "mingw64/out/evil.txt", .content = "evil"}}},
        EscapeCase{"link_chain_through_another_link",
                   {{.name = "mingw64/esc", .link_target = "up/../../outside"},
                    {.name = "mingw64/up", .link_target = "."},
                    {.name = "mingw64/bin/up2", .link_target = ".."},
                    {.name = "mingw64/esc2", .link_target = "bin/up2/../../outside"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveTest, links_that_stay_inside_are_kept)
{
    fs::create_directories(destination());
    // From mingw64/lib, ../bin/real is mingw64/bin/real, so .. is allowed in a link target that
    // stays inside, unlike in an entry name. A link to its own folder is accepted too.
    craft_7z(archive(), {{.name = "mingw64/bin/real", .content = "data"},
                         {.name = "mingw64/lib/alias", .link_target = "../bin/real"},
                         {.name = "mingw64/top", .link_target = "."}});
    auto unpacked = extract_toolchain_archive(archive(), destination());
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(read_file(destination() / "mingw64" / "lib" / "alias"), "data");
}

TEST_F(ArchiveTest, a_failure_leaves_the_destination_as_it_was)
{
    write_file(destination() / "mingw64" / "lib" / "kept.a", "before");
    // The bad entry comes last, after a new file and one that replaces an existing file, so an
    // extraction writing straight to the destination would have changed both by then.
    craft_7z(archive(), {{.name = "mingw64/bin/g++.exe", .content = "new"},
                         {.name = "mingw64/lib/kept.a", .content = "replaced"},
                         {.name = "../out.txt", .content = "evil"}});
    EXPECT_EQ(extract_toolchain_archive(archive(), destination()),
              fail("解压失败: entry leaves the destination folder: ../out.txt"));
    // tree() leaves out empty folders, so the top level is listed too: an empty working folder
    // left behind would show only here.
    EXPECT_EQ(top_level(destination()), std::vector<std::string>{"mingw64"});
    EXPECT_EQ(tree(destination()), std::vector<std::string>{"mingw64/lib/kept.a"});
    EXPECT_EQ(read_file(destination() / "mingw64" / "lib" / "kept.a"), "before");
}

TEST(Digest, hash_is_the_lower_case_sha256_of_the_whole_file)
{
    TempDir dir;
    auto file = dir.path() / "blob";
    std::string bytes;
    // The factor 7 runs through all 256 byte values and i / 251 shifts the sequence every 251
    // bytes, so the data does not repeat every 256 bytes and a piece read twice or skipped is
    // noticed.
    for (int i = 0; i < 300000; ++i)
        bytes.push_back(static_cast<char>(i * 7 + i / 251));
    write_file(file, bytes);
    auto digest = hash_toolchain_archive(file);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, sha256sum(file));
    write_file(file, "");
    EXPECT_EQ(hash_toolchain_archive(file), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, a_large_archive_is_read_in_pieces)
{
    TempDir dir;
    auto file = dir.path() / "large";
    write_file(file, "head");
    // Sparse, so it takes no disk.
    fs::resize_file(file, 256ull * 1024 * 1024);
    // The peak never falls during a process, so the difference is how much hashing raised it. Less
    // than 16 MiB is allowed for a file of 256 MiB.
    const long before = peak_memory_kib();
    auto digest = hash_toolchain_archive(file);
    EXPECT_LT(peak_memory_kib() - before, 16 * 1024);
    EXPECT_EQ(digest, sha256sum(file));
}

TEST(Digest, an_unreadable_archive_gives_the_system_text)
{
    TempDir dir;
    EXPECT_EQ(hash_toolchain_archive(dir.path() / "absent"), fail("No such file or directory (os error 2)"));
    EXPECT_EQ(hash_toolchain_archive(dir.path()), fail("Is a directory (os error 21)"));
}

TEST(Digest, comparison_ignores_letter_case_and_needs_64_characters)
{
    const std::string expected = "6b41fdf246756c04d2ac413d8835e347ffc18fdeda265f5310ac6aeb3c1dbbcf";
    std::string upper = expected;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(digest_matches(expected, expected));
    EXPECT_TRUE(digest_matches(upper, expected));
    EXPECT_TRUE(digest_matches(expected, upper));
    // Both sides are equal in these three, with 63, 65 and 0 characters: a wrong length is a
    // mismatch even then, so two empty digests do not match.
    EXPECT_FALSE(digest_matches(expected.substr(0, 63), expected.substr(0, 63)));
    EXPECT_FALSE(digest_matches(expected + "0", expected + "0"));
    EXPECT_FALSE(digest_matches("", ""));
    std::string other = expected;
    // The replacement surely differs: the character here is 7 and becomes 0, and a 0 would become
    // 1.
    other[10] = other[10] == '0' ? '1' : '0';
    EXPECT_FALSE(digest_matches(other, expected));
}

} // namespace
