// Kept recordings on disk: what is written and with which permissions, what lists after damage,
// the limits, and ids that could leave the folder.
#include "transcribe/kept.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "audio/flac.h"
#include "base/log.h"
#include "support/log_capture.h"

namespace velmora_desktop::transcribe {
namespace {
namespace fs = std::filesystem;

// Encodes a repeatable signal at 16,000 samples per second: 1.5 s gives 24,000 samples, which must
// list as 1,500 ms.
Bytes flac_of_seconds(double seconds) {
    std::vector<std::int32_t> pcm(static_cast<std::size_t>(seconds * 16000));
    // A ramp in steps of 37 that wraps at 2000 and stays within -1000 to 999: sample 0 is -1000,
    // sample 1 is -963 and sample 55 is -965.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int32_t>((i * 37) % 2000) - 1000;
    return audio::encode_flac(pcm).bytes;
}

class KeptTest : public ::testing::Test {
protected:
    // The process id and the test name keep parallel runs apart. The folder itself is not created
    // here, so the first save has to make it.
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) /
                 ("kept-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                 "recordings";
        fs::remove_all(folder.parent_path());
    }
    // Removes the parent, because a test may also put files beside the recordings folder.
    void TearDown() override { fs::remove_all(folder.parent_path()); }
    static void write(const fs::path& p, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the next step. The parent folder must exist, as a failed open goes unreported.
        std::ofstream(p, std::ios::binary) << text;
    }
    static unsigned mode(const fs::path& p) {
        // Zeroed first, so a path that cannot be examined gives mode 0 and fails the comparison.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    fs::path folder;
};

TEST_F(KeptTest, SavesPrivatelyWithItsRecordAndListsNewestFirst) {
    const Bytes first = flac_of_seconds(1.5);
    // The creation times are passed in, so the expected order rests on 1,000 and 2,000 and not on
    // the clock.
    auto a = kept::save(folder, first, "typing", 1'000, {});
    auto b = kept::save(folder, flac_of_seconds(0.5), "clipboard", 2'000, {});
    ASSERT_TRUE(a.record) << a.error;
    ASSERT_TRUE(b.record) << b.error;
    // Only the owner may enter the folder or read the audio and its record.
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / (a.record->id + ".flac")), 0600u);
    EXPECT_EQ(mode(folder / (a.record->id + ".json")), 0600u);
    EXPECT_EQ(kept::flush(folder, a.record->id), std::nullopt);

    auto all = kept::list(folder);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, b.record->id);
    EXPECT_EQ(all[1].created_ms, 1'000);
    EXPECT_EQ(all[1].duration_ms, 1'500);
    EXPECT_EQ(all[1].insert_method, "typing");
    // A new recording starts with this outcome until set_outcome replaces it.
    EXPECT_EQ(all[1].outcome, "sending");
    EXPECT_TRUE(all[1].readable);

    auto read = kept::read(folder, a.record->id);
    ASSERT_TRUE(read.flac) << read.error;
    EXPECT_EQ(*read.flac, first);

    // The result is an error if there is one, so false means success here and for the removals
    // below.
    EXPECT_FALSE(kept::set_outcome(folder, a.record->id, "Error: service unavailable"));
    // Still at index 1: a new outcome must not change the order by creation time.
    EXPECT_EQ(kept::list(folder)[1].outcome, "Error: service unavailable");

    EXPECT_FALSE(kept::remove(folder, a.record->id));
    EXPECT_FALSE(kept::remove(folder, a.record->id));  // already gone: no error
    ASSERT_EQ(kept::list(folder).size(), 1u);
    EXPECT_FALSE(fs::exists(folder / (a.record->id + ".json")));
}

TEST_F(KeptTest, TheSameMillisecondTwiceKeepsBoth) {
    const Bytes flac = flac_of_seconds(0.2);
    auto a = kept::save(folder, flac, "typing", 5, {});
    auto b = kept::save(folder, flac, "typing", 5, {});
    ASSERT_TRUE(a.record && b.record);
    // Time and audio are equal, so the id needs something more to tell them apart, or the second
    // save would overwrite the first.
    EXPECT_NE(a.record->id, b.record->id);
    EXPECT_EQ(kept::list(folder).size(), 2u);
}

TEST_F(KeptTest, DamagedFilesStillListAndCanBeDiscardedWithoutLosingOthers) {
    testing::LogCapture logs(log::transcribe());
    // This save also creates the folder that write() needs further down.
    auto good = kept::save(folder, flac_of_seconds(1), "typing", 100, {});
    ASSERT_TRUE(good.record);
    const Bytes whole = flac_of_seconds(1);
    struct Case {
        const char* id;
        std::string flac;
        std::optional<std::string> record;
        bool readable;
        std::int64_t created;
    };
    // In order: audio that is not FLAC, FLAC cut off after 20 bytes, a record that is not JSON,
    // and no record at all. Whether a recording is readable depends on the audio alone. None of
    // the records gives a creation time, so the number before the dash in the id has to supply it.
    const std::vector<Case> cases = {
        {"200-aaaaaaaa", "garbage that is not audio at all, long enough to hold a header.", "{}", false, 200},
        {"300-bbbbbbbb", std::string(whole.begin(), whole.begin() + 20), std::nullopt, false, 300},
        {"400-cccccccc", std::string(whole.begin(), whole.end()), "{not json", true, 400},
        {"500-dddddddd", std::string(whole.begin(), whole.end()), std::nullopt, true, 500},
    };
    for (const Case& c : cases) {
        write(folder / (std::string(c.id) + ".flac"), c.flac);
        if (c.record) write(folder / (std::string(c.id) + ".json"), *c.record);
    }
    write(folder / ".600-eeeeeeee.flac.123.part", "half a write");  // an interrupted write
    write(folder / "notes.txt", "not ours");

    auto all = kept::list(folder);
    // Four cases and the good recording make five; the partial file and notes.txt must not be
    // listed.
    ASSERT_EQ(all.size(), cases.size() + 1);
    for (const Case& c : cases) {
        auto it = std::find_if(all.begin(), all.end(), [&](const kept::Record& r) { return r.id == c.id; });
        ASSERT_NE(it, all.end()) << c.id;
        EXPECT_EQ(it->readable, c.readable) << c.id;
        EXPECT_EQ(it->created_ms, c.created) << c.id;
        // These cases have no usable record, so the duration must come from the audio: 16,000
        // samples are 1,000 ms.
        if (c.readable) EXPECT_EQ(it->duration_ms, 1'000) << c.id;
        EXPECT_EQ(kept::read(folder, c.id).flac.has_value(), c.readable) << c.id;
    }
    EXPECT_TRUE(logs.has("200-aaaaaaaa is damaged or unreadable"));
    EXPECT_TRUE(logs.has("Kept recording 300-bbbbbbbb skipped"));

    EXPECT_FALSE(kept::remove(folder, "200-aaaaaaaa"));
    EXPECT_TRUE(kept::read(folder, good.record->id).flac);

    EXPECT_FALSE(kept::remove_all(folder));
    EXPECT_TRUE(kept::list(folder).empty());
    // Clearing the folder takes the interrupted write along but leaves files that are not
    // recordings.
    EXPECT_FALSE(fs::exists(folder / ".600-eeeeeeee.flac.123.part"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST_F(KeptTest, TheOldestGoFirstPastTheCountOrTheSize) {
    testing::LogCapture logs(log::transcribe());
    const Bytes flac = flac_of_seconds(1);
    std::vector<std::string> ids;
    // The size limit of 1 GiB is out of reach, so only the count of 3 matters. The fourth save
    // drops ids[0], which leaves ids[1] as the oldest, at the end of the list.
    for (int i = 0; i < 4; ++i)
        ids.push_back(kept::save(folder, flac, "typing", 1000 + i, {3, 1u << 30}).record->id);
    auto all = kept::list(folder);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().id, ids[1]);
    EXPECT_TRUE(logs.has("Kept recording " + ids[0] + " dropped"));

    // Room for two by size: a third drops the oldest, and the new one stays even when alone too large.
    auto by_size = kept::save(folder, flac, "typing", 2000, {100, 2 * flac.size()});
    // The new recording makes four of equal size where two fit, so the two oldest go and ids[3]
    // stays. The JSON records cannot count towards the size, or ids[3] would go too.
    EXPECT_EQ(by_size.dropped, (std::vector<std::string>{ids[1], ids[2]}));
    // Half a recording's size leaves room for none, yet the one just saved must survive.
    auto huge = kept::save(folder, flac, "typing", 3000, {100, flac.size() / 2});
    ASSERT_TRUE(huge.record);
    ASSERT_EQ(kept::list(folder).size(), 1u);
    EXPECT_EQ(kept::list(folder)[0].id, huge.record->id);
}

TEST_F(KeptTest, RefusesWhatIsNotFlacAndIdsOutsideTheFolder) {
    auto saved = kept::save(folder, Bytes{'n', 'o', 'p', 'e'}, "typing", 1, {});
    EXPECT_FALSE(saved.record);
    EXPECT_EQ(saved.error, "not a FLAC recording");

    fs::create_directories(folder);
    // Lies where "../secret" plus ".flac" would lead from the folder, so following that id would
    // reach a real file.
    write(folder.parent_path() / "secret.flac", std::string(flac_of_seconds(0.1).size(), 'x'));
    // A path upwards, an empty id, an absolute path, capital letters, a slash inside the id, and
    // 41 digits.
    for (const std::string& id :
         std::vector<std::string>{"../secret", "", "/etc/passwd", "1-ABC", "1-aa/..", std::string(41, '1')}) {
        EXPECT_FALSE(kept::valid_id(id)) << id;
        EXPECT_FALSE(kept::read(folder, id).flac) << id;
        // A malformed id is an error here, unlike a well-formed one whose recording is already
        // gone.
        EXPECT_TRUE(kept::remove(folder, id)) << id;
    }
    EXPECT_TRUE(fs::exists(folder.parent_path() / "secret.flac"));
}

TEST_F(KeptTest, AFolderThatCannotBeWrittenKeepsNothingAndSaysWhy) {
    fs::create_directories(folder.parent_path());
    // A plain file in the folder's place makes the save fail even for root, whom permission bits
    // would not stop.
    write(folder, "a file where the folder should be");
    auto saved = kept::save(folder, flac_of_seconds(0.2), "typing", 1, {});
    EXPECT_FALSE(saved.record);
    // Looks only for the folder's name, so the system's wording of the error may vary.
    EXPECT_NE(saved.error.find("recordings"), std::string::npos) << saved.error;
}

}  // namespace
}  // namespace velmora_desktop::transcribe
