/*
 * Exercises the life of the working movie file: a resource is looked up, written out by
 * MpegResToFile and removed again by DeleteWorkingMovieFile. FindResourceEntry is defined here, so
 * lookups are answered from a table in memory instead of real movie data. The fixture gives each
 * test an empty temporary directory as its current directory, which is where the relative
 * WorkingMovieFile then lands. The identity kept in a TMovieSource's Written ties a write to the
 * later delete.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "Classes.h"
#include "SysUtils.h"
#include "WorkingFile.h"

namespace fs = std::filesystem;

// The unit tests carry their own small resource table in place of the embedded movie.
namespace {

std::vector<std::uint8_t> MakeMovieBytes()
{
    std::vector<std::uint8_t> bytes(100'000);
    // The count runs on as an int and is cut to a byte on storing, so index i holds (i + 7) mod
    // 256: index 248 holds 255 and index 249 holds 0.
    std::iota(bytes.begin(), bytes.end(), 7);
    return bytes;
}

// Must stay defined before testResources, which takes its pointer and size while the globals are
// initialised in order.
const std::vector<std::uint8_t> movieBytes = MakeMovieBytes();
const TResourceEntry testResources[] = {{"MPEG", "SRC1", movieBytes.data(), movieBytes.size()}};

// The show's step for the working file: the file written.
TFileId WriteWorkingFile(const std::string& fileName = WorkingMovieFile)
{
    TMovieSource source;
    MpegResToFile("SRC1", "MPEG", fileName, source);
    return source.Written;
}

// Carries over nothing but the identity, so the deletion cannot lean on other state left by the
// write.
void DeleteWorkingFile(const TFileId& written)
{
    TMovieSource source;
    source.Written = written;
    DeleteWorkingMovieFile(source);
}

std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector, which then fails the comparison with
    // movieBytes.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Name and type must both match, in any case. The result points into the static table and stays
// valid for the whole run; null means no such resource.
const TResourceEntry* FindResourceEntry(const std::string& resName, const std::string& resType)
{
    for (const auto& entry : testResources)
        if (strcasecmp(entry.name, resName.c_str()) == 0 && strcasecmp(entry.type, resType.c_str()) == 0)
            return &entry;
    return nullptr;
}

class WorkingFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/moviesaver-unit-XXXXXX";
        dir_ = mkdtemp(pattern);
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // Leave the directory before removing it; otherwise the next SetUp would ask for a current
        // path that no longer exists.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    fs::path dir_, previous_;
};

TEST_F(WorkingFileTest, ResourceIsFoundByNameAndTypeInAnyCase)
{
    TResourceStream stream(0, "src1", "mpeg");
    EXPECT_EQ(stream.Size(), movieBytes.size());
    EXPECT_EQ(stream.Memory(), movieBytes.data()); // a view, not a copy
}

TEST_F(WorkingFileTest, MissingResourceIsNamed)
{
    try {
        TResourceStream stream(0, "SRC2", "MPEG");
        FAIL() << "no failure raised";
    } catch (const EResNotFound& error) {
        EXPECT_EQ(error.Message(), "Resource SRC2 not found");
    }
}

TEST_F(WorkingFileTest, WritesTheResourceByteForByteOverALongerLeftover)
{
    // The leftover is 300,000 bytes against the movie's 100,000, so a write that kept the old
    // length would show a tail of x. The temporary stream is closed at the end of this statement,
    // before the write begins.
    std::ofstream(WorkingMovieFile, std::ios::binary) << std::string(300'000, 'x');
    WriteWorkingFile();
    EXPECT_EQ(ReadFile(dir_ / WorkingMovieFile), movieBytes);
}

TEST_F(WorkingFileTest, ReplacesASymbolicLinkInsteadOfWritingThroughIt)
{
    fs::path outside = dir_ / "elsewhere.dat";
    std::ofstream(outside) << "keep me";
    fs::create_symlink(outside, WorkingMovieFile);
    WriteWorkingFile();
    EXPECT_FALSE(fs::is_symlink(WorkingMovieFile));
    EXPECT_EQ(ReadFile(WorkingMovieFile), movieBytes);
    EXPECT_EQ(ReadFile(outside), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(WorkingFileTest, CreationFailureNamesTheFileAndTheReason)
{
    try {
        WriteWorkingFile("no-such-dir/tovan.mpg");
        FAIL() << "no failure raised";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message(), "Cannot create file \"no-such-dir/tovan.mpg\". No such file or directory");
    }
}

TEST_F(WorkingFileTest, NeverWritesThroughWhatStandsAtTheName)
{
    // A hard link keeps its other name's bytes; a FIFO without a reader is replaced, not opened
    // (which would block for ever).
    fs::path usersFile = dir_ / "users-file.dat";
    std::ofstream(usersFile) << "keep me";
    fs::create_hard_link(usersFile, WorkingMovieFile);
    WriteWorkingFile();
    EXPECT_EQ(ReadFile(usersFile), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(ReadFile(WorkingMovieFile), movieBytes);

    // mkfifo fails if the name is taken, so the first half's file goes first.
    fs::remove(WorkingMovieFile);
    ASSERT_EQ(mkfifo(WorkingMovieFile.c_str(), 0644), 0);
    WriteWorkingFile();
    EXPECT_TRUE(fs::is_regular_file(WorkingMovieFile));
    EXPECT_EQ(ReadFile(WorkingMovieFile), movieBytes);
    // The two entries are users-file.dat and the working file; a third would be a leftover of the
    // replacing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "a new file left behind";
}

TEST_F(WorkingFileTest, ADirectoryAtTheNameIsACreationFailureAndLeavesNothing)
{
    fs::create_directory(WorkingMovieFile);
    try {
        WriteWorkingFile();
        FAIL() << "no failure raised";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message(), "Cannot create file \"tovan.mpg\". Is a directory");
    }
    // The one entry is the directory created above.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(WorkingFileTest, DeletesOnlyTheFileThisCopyWrote)
{
    // An empty identity stands for a show that wrote nothing, and deleting must then be harmless.
    EXPECT_NO_THROW(DeleteWorkingFile(TFileId{}));

    TFileId written = WriteWorkingFile();
    EXPECT_EQ(written, FileIdentity(WorkingMovieFile));
    // Another copy wrote its own file over the name meanwhile: that one stays.
    TFileId other = WriteWorkingFile();
    // The rest means something only if two writes to the same name give different identities,
    // hence the assertion that stops the test.
    ASSERT_NE(other, written);
    DeleteWorkingFile(written);
    EXPECT_TRUE(fs::exists(WorkingMovieFile));

    DeleteWorkingFile(other);
    EXPECT_FALSE(fs::exists(WorkingMovieFile));
    EXPECT_NO_THROW(DeleteWorkingFile(other));
}

TEST_F(WorkingFileTest, AMovieKeptInPlaceIsPlayedFromTheResourceAndNothingIsWritten)
{
    TMovieSource source;
    source.InPlace = true;
    MpegResToFile("SRC1", "MPEG", WorkingMovieFile, source);
    // Comparing addresses, not contents, shows that the movie was not copied.
    EXPECT_EQ(source.Bytes.data(), movieBytes.data());
    EXPECT_EQ(source.Bytes.size(), movieBytes.size());
    EXPECT_FALSE(source.Written);
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_NO_THROW(DeleteWorkingMovieFile(source));
}
