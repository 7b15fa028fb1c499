/*
 * Exercises a list of paired phones that is held in memory and mirrored in a JSON file, checking
 * the file's text, its permissions, the names beside it and the logged warnings. load() judges the
 * file once: if it parses or can be set aside, the store keeps a path and saves to it; if it can
 * be neither read nor moved, path() is empty and changes stay in memory. After that, add, remove
 * and update start from what the file holds at that moment, while list() and is_paired() answer
 * from memory. The later tests put two stores, forked processes or a held lock on the same file.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "link/paired_store.hpp"
#include "link/unique_fd.hpp"
#include "fifo_in_place.hpp"
#include "file_checks.hpp"
#include "pairing_folder.hpp"
#include "thread_wait.hpp"

namespace quorvel::link {
namespace {

namespace fs = std::filesystem;

using testing::mode_of;
using testing::names_in;
using testing::read_text;
using testing::write_text;

// Builds a repeatable test fingerprint whose byte i is seed * 31 + i, cut to eight bits: seed 1
// starts 31, 32 and seed 9 starts at 279 - 256 = 23. As 31 is odd, the first byte already differs
// for every seed from 0 to 255, so two seeds never give the same phone.
Fingerprint fingerprint(std::uint8_t seed) {
    Fingerprint fp{};
    for (std::size_t i = 0; i < fp.size(); ++i) fp[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return fp;
}

class PairedStoreFiles : public testing::PairingFolderTest {
protected:
    fs::path file() const { return dir() / "paired-phones.json"; }
};

TEST_F(PairedStoreFiles, AddWritesThePrettyFilePrivately) {
    auto store = PairedStore::load();
    ASSERT_EQ(store->path(), file());
    const std::string a = fingerprint_text(fingerprint(1));
    const std::string b = fingerprint_text(fingerprint(2));

    store->add(fingerprint(1), "Pixel \"7\"", std::nullopt);
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
    // The exact text is compared: the quotes in the name are escaped, a phone without an id gets
    // no "id" key at all, and there is no newline after the closing bracket.
    EXPECT_EQ(read_text(file()), "[\n  {\n    \"fingerprint\": \"" + a +
                                     "\",\n    \"name\": \"Pixel \\\"7\\\"\"\n  }\n]");

    store->add(fingerprint(2), "Galaxy", "g-1");
    store->add(fingerprint(1), "Pixel 8", "p-8");  // moves to the end with the new name
    EXPECT_EQ(store->list(), (std::vector<PairedPhone>{{b, "Galaxy", "g-1"}, {a, "Pixel 8", "p-8"}}));
    EXPECT_EQ(read_text(file()), "[\n  {\n    \"fingerprint\": \"" + b +
                                     "\",\n    \"name\": \"Galaxy\",\n    \"id\": \"g-1\"\n  },\n  {\n"
                                     "    \"fingerprint\": \"" + a +
                                     "\",\n    \"name\": \"Pixel 8\",\n    \"id\": \"p-8\"\n  }\n]");
    // The list of names also shows that saving leaves no temporary file behind; only the lock file
    // stays beside the list.
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"paired-phones.json", "paired-phones.lock"}));
    EXPECT_EQ(mode_of(dir() / "paired-phones.lock"), 0600u);
    EXPECT_EQ(PairedStore::load()->list(), store->list());

    EXPECT_TRUE(store->is_paired(fingerprint(2)));
    EXPECT_FALSE(store->is_paired(fingerprint(3)));
}

TEST_F(PairedStoreFiles, RemoveWritesOnlyWhenSomethingWentAway) {
    auto store = PairedStore::load();
    // Removing from a store that never saved must return false without even creating the folder.
    EXPECT_FALSE(store->remove(fingerprint(1)));
    EXPECT_FALSE(fs::exists(dir()));

    store->add(fingerprint(1), "Pixel", std::nullopt);
    write_text(file(), "left alone");  // shows whether the next call writes
    EXPECT_FALSE(store->remove(fingerprint(2)));
    EXPECT_EQ(read_text(file()), "left alone");
    // The file holds no valid JSON by now, so the phone can only be found in the list kept in
    // memory. Removing the last phone writes an empty array and does not delete the file.
    EXPECT_TRUE(store->remove(fingerprint(1)));
    EXPECT_EQ(read_text(file()), "[]");
    EXPECT_FALSE(store->is_paired(fingerprint(1)));
}

TEST_F(PairedStoreFiles, LoadingKeepsGoodEntriesInCanonicalForm) {
    const std::string a = fingerprint_text(fingerprint(1));
    const std::string b = fingerprint_text(fingerprint(2));
    const std::string c = fingerprint_text(fingerprint(3));
    fs::create_directories(dir());
    // Four entries, two of them good. The first has an unknown key, which is ignored. The second
    // has one character too many and the third is not base64, so both are dropped. The fourth is
    // padded with spaces and an escaped newline, which are trimmed, and its null id counts as no
    // id.
    write_text(file(), "\r\n\t[ {\"name\": \"A\", \"fingerprint\": \"" + a + "\", \"extra\": {\"x\": [1, null]}},\n" +
                           "{\"fingerprint\": \"" + b + "A\", \"name\": \"too long\"},\n" +
                           "{\"fingerprint\": \"not base64!\", \"name\": \"bad\"},\n" +
                           "{\"fingerprint\": \"  " + c + "\\n\", \"name\": \"C\", \"id\": null} ]\n");
    auto store = PairedStore::load();
    EXPECT_EQ(store->list(), (std::vector<PairedPhone>{{a, "A", std::nullopt}, {c, "C", std::nullopt}}));
    EXPECT_TRUE(store->is_paired(fingerprint(3)));
    // Dropping single entries for a bad fingerprint is silent, unlike the faults in the next test,
    // which reject the whole file with a warning.
    EXPECT_TRUE(log->lines().empty());

    // The padded entry can be forgotten, and the next save writes no null id.
    EXPECT_TRUE(store->remove(fingerprint(3)));
    // A save writes only the known keys, so the "extra" object of the first entry is gone as well.
    EXPECT_EQ(read_text(file()), "[\n  {\n    \"fingerprint\": \"" + a + "\",\n    \"name\": \"A\"\n  }\n]");
}

TEST_F(PairedStoreFiles, ABrokenFileIsSetAsideBeforeTheListStartsEmpty) {
    const std::string a = fingerprint_text(fingerprint(1));
    const std::vector<std::string> broken = {
        "",
        "[{\"fingerprint\": \"" + a + "\"}]",                                  // no name
        "[{\"fingerprint\": \"" + a + "\", \"name\": \"A\", \"name\": \"B\"}]",  // a key twice
        "[{\"fingerprint\": \"" + a + "\", \"name\": 5}]",                     // a wrong type
        "[{\"fingerprint\": \"" + a + "\", \"name\": \"A\"}] x",               // junk after the array
        "{\"fingerprint\": \"" + a + "\", \"name\": \"A\"}",                   // not a list
    };
    fs::create_directories(dir());
    // Each round writes over the file that the previous round's add left, and the set-aside copy
    // is replaced by the newer one. The log keeps growing across rounds, which is why only its
    // last line is compared.
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        write_text(file(), text);
        auto store = PairedStore::load();
        EXPECT_TRUE(store->list().empty());
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_EQ(read_text(dir() / "paired-phones.json.broken"), text);  // the latest broken copy
        ASSERT_FALSE(log->lines().empty());
        EXPECT_TRUE(log->lines().back().starts_with("warning could not read the paired phones in " +
                                                             file().string() + ", kept it as "));
        // The next change writes a new file beside the copy.
        store->add(fingerprint(2), "B", std::nullopt);
        // Most of the broken texts hold phone 1 in a recognisable form, yet nothing is salvaged
        // from them: the new file has just the phone added here.
        EXPECT_EQ(PairedStore::load()->list().size(), 1u);
        EXPECT_EQ(read_text(dir() / "paired-phones.json.broken"), text);
    }
}

TEST_F(PairedStoreFiles, AFailedSaveKeepsTheChangeInMemoryAndWarns) {
    auto store = PairedStore::load();
    fs::create_directories(temp / "appdata");
    // With a regular file where the folder belongs, no path below it can be created, and the
    // system reports "Not a directory". The parent folder has to exist first for this file to be
    // written.
    write_text(dir(), "a file where the folder should be");
    store->add(fingerprint(1), "Pixel", std::nullopt);
    EXPECT_TRUE(store->is_paired(fingerprint(1)));
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0],
              "warning could not save the paired phones to " + file().string() + ": Not a directory");
    EXPECT_EQ(read_text(dir()), "a file where the folder should be");

    // The next change that can be written brings the earlier one with it.
    fs::remove(dir());
    store->add(fingerprint(2), "Galaxy", std::nullopt);
    EXPECT_EQ(PairedStore::load()->list(), (std::vector<PairedPhone>{{fingerprint_text(fingerprint(1)), "Pixel", {}},
                                                                     {fingerprint_text(fingerprint(2)), "Galaxy", {}}}));
    // Still the one warning from the failed save: neither the successful save nor the fresh load
    // adds another.
    EXPECT_EQ(log->lines().size(), 1u);
}

// A file that cannot be read may still hold every pairing: it is neither set
// aside (a second failure would then replace the only good copy) nor written
// over, and nobody is trusted from it in this run.
TEST_F(PairedStoreFiles, AFileThatCannotBeReadIsNeitherSetAsideNorWrittenOver) {
    // Reading a folder as a file fails for every user, root included, whereas taking away read
    // permission would not stop root.
    fs::create_directories(file() / "inside");  // a folder in its place cannot be read
    auto store = PairedStore::load();
    // An empty path() is how the store shows that it will not save in this run.
    EXPECT_FALSE(store->path());
    EXPECT_TRUE(store->list().empty());
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0], "warning could not read the paired phones in " + file().string() +
                                   ": Is a directory; pairings are kept in memory only");
    store->add(fingerprint(1), "Pixel", std::nullopt);
    EXPECT_TRUE(store->is_paired(fingerprint(1)));
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    // Neither a lock file nor a ".broken" copy appears, even after the add.
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"paired-phones.json"});
}

// Opening or reading a FIFO can block until another process uses its other end, so load() has to
// turn it down by file type instead of waiting for data.
TEST_F(PairedStoreFiles, AFifoInPlaceIsNeitherWaitedForNorWrittenOver) {
    const std::string list = "[{\"fingerprint\": \"" + fingerprint_text(fingerprint(1)) + "\", \"name\": \"A\"}]";
    // The text is a valid list with one phone, so bad JSON cannot be what leaves the store's list
    // empty.
    testing::FifoInPlace in_place(file(), list);
    auto store = PairedStore::load();
    EXPECT_FALSE(store->path());
    EXPECT_TRUE(store->list().empty());
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0], "warning could not read the paired phones in " + file().string() +
                                   ": not a regular file; pairings are kept in memory only");
    store->add(fingerprint(2), "B", std::nullopt);
    EXPECT_TRUE(store->is_paired(fingerprint(2)));
    EXPECT_TRUE(fs::is_fifo(file()));
}

TEST_F(PairedStoreFiles, AFileTooLargeToBeOursIsSetAsideAsBroken) {
    std::string list = "[{\"fingerprint\": \"" + fingerprint_text(fingerprint(1)) + "\", \"name\": \"A\"}]";
    // Trailing spaces keep the JSON valid, so size is the only reason to reject it: the file is a
    // single byte over the limit.
    list.resize(max_own_file_bytes + 1, ' ');
    fs::create_directories(dir());
    write_text(file(), list);
    auto store = PairedStore::load();
    EXPECT_TRUE(store->list().empty());
    // The set-aside worked, so the path is kept and later changes can be saved, unlike for a file
    // that cannot be read.
    EXPECT_EQ(store->path(), file());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(dir() / "paired-phones.json.broken"), list.size());
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0], "warning could not read the paired phones in " + file().string() + ", kept it as " +
                                   file().string() + ".broken: larger than 1048576 bytes");
}

TEST_F(PairedStoreFiles, ABrokenFileThatCannotBeSetAsideIsNeverWrittenOver) {
    // A file cannot be renamed over a folder, and the inner folder also keeps the outer one from
    // being removed as empty.
    fs::create_directories(dir() / "paired-phones.json.broken" / "inside");  // the copy's place is taken
    write_text(file(), "[");
    auto store = PairedStore::load();
    EXPECT_FALSE(store->path());
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_TRUE(log->lines()[0].starts_with("warning could not read the paired phones in " + file().string()));
    store->add(fingerprint(1), "Pixel", std::nullopt);
    EXPECT_TRUE(store->is_paired(fingerprint(1)));
    // This is the only copy of the broken text, so the add above had to stay in memory.
    EXPECT_EQ(read_text(file()), "[");
}

TEST_F(PairedStoreFiles, WithoutAFolderTheStoreLivesInMemory) {
    auto store = PairedStore::load_file(std::nullopt);
    store->add(fingerprint(1), "Pixel", std::nullopt);
    EXPECT_TRUE(store->is_paired(fingerprint(1)));
    EXPECT_FALSE(fs::exists(temp / "appdata"));
}

TEST_F(PairedStoreFiles, TwoProgramsSavingAtOnceNeverMixTheirBytes) {
    // Two stores over one file stand for two programs: their locks are separate.
    auto first = PairedStore::load();
    auto second = PairedStore::load();
    // Adding the same fingerprint again replaces its entry, so 100 adds leave one phone per store.
    // The name grows from 200 to 299 characters, so the file keeps changing length and bytes left
    // from another save would break the parse or the names.
    auto churn = [](PairedStore& store, std::uint8_t seed) {
        for (int i = 0; i < 100; ++i) store.add(fingerprint(seed), std::string(200 + i, 'x'), std::nullopt);
    };
    std::thread a(churn, std::ref(*first), 1);
    std::thread b(churn, std::ref(*second), 2);
    a.join();
    b.join();
    auto parsed = parse_paired_phones(read_text(file()));
    ASSERT_TRUE(parsed) << parsed.error().full();
    ASSERT_EQ(parsed->size(), 2u);
    // The last round has i = 99, hence 200 + 99 characters. Both phones must be there in their
    // final form, whichever store saved last.
    for (const PairedPhone& phone : *parsed) EXPECT_EQ(phone.name, std::string(299, 'x'));
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"paired-phones.json", "paired-phones.lock"}));
    EXPECT_TRUE(log->lines().empty());
}

// Each change is made to what the file holds by then, so the window and the
// console over one file never lose what the other one paired or forgot.
TEST_F(PairedStoreFiles, AChangeIsMadeToWhatTheFileHoldsNow) {
    const std::string a = fingerprint_text(fingerprint(1));
    const std::string b = fingerprint_text(fingerprint(2));
    const std::string c = fingerprint_text(fingerprint(3));
    auto window = PairedStore::load();
    auto console = PairedStore::load();
    window->add(fingerprint(1), "Pixel", std::nullopt);
    console->add(fingerprint(2), "Galaxy", "g-1");
    // The console loaded before Pixel was paired and still lists it, because its own add read the
    // file again first.
    EXPECT_EQ(console->list(), (std::vector<PairedPhone>{{a, "Pixel", {}}, {b, "Galaxy", "g-1"}}));
    EXPECT_FALSE(window->is_paired(fingerprint(2)));  // until its next change

    // Forgotten by one, then renamed by the other's session: it stays forgotten.
    EXPECT_TRUE(window->remove(fingerprint(2)));
    // An update never adds a phone. The console still has Galaxy in memory, but the file no longer
    // does, so this call must not bring it back.
    console->update(fingerprint(2), "Galaxy S", "g-2");
    console->update(fingerprint(1), "Pixel 8", "p-8");
    window->add(fingerprint(3), "Fold", std::nullopt);
    const std::vector<PairedPhone> expected{{a, "Pixel 8", "p-8"}, {c, "Fold", {}}};
    EXPECT_EQ(PairedStore::load()->list(), expected);
    // The window's add took in the console's rename of phone 1, so its list matches the file
    // without a new load.
    EXPECT_EQ(window->list(), expected);

    // What the phone says of itself again changes nothing, and writes nothing.
    write_text(file(), paired_phones_json(expected) + "\n");
    // The extra newline written above marks the file: the store's own output ends at the bracket,
    // so any rewrite would remove it. Passing no id leaves the stored "p-8" in place.
    console->update(fingerprint(1), "Pixel 8", std::nullopt);
    EXPECT_EQ(read_text(file()), paired_phones_json(expected) + "\n");
    EXPECT_FALSE(console->remove(fingerprint(2)));
    EXPECT_TRUE(log->lines().empty());
}

// Several programs pair and forget their own phones at the same moment; the
// file ends up with every pairing that none of them forgot.
TEST_F(PairedStoreFiles, ProgramsPairingAndForgettingAtOnceLoseNothing) {
    constexpr int programs = 4;
    constexpr int phones_each = 12;
    // The pipe is a starting gate on which nothing is ever written. A child's read returns at end
    // of file, which comes only once no process holds the write end; so each child closes its own
    // copy, and the parent closes its copy after the last fork.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int program = 0; program < programs; ++program) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            // Loading before the gate opens gives every child an empty list, so the others' phones
            // survive only if each change reads the file again.
            auto store = PairedStore::load();
            char byte = 0;
            (void)::read(gate[0], &byte, 1);  // every program goes at once
            for (int i = 0; i < phones_each; ++i) {
                // Seeds do not overlap between programs: program 0 uses 0 to 11, program 1 uses 12
                // to 23, up to 47.
                const auto seed = static_cast<std::uint8_t>(program * phones_each + i);
                store->add(fingerprint(seed), "phone " + std::to_string(seed), std::nullopt);
                // Every second round forgets the phone of the round before and renames its own.
                // Program 1 adds 12, then adds 13, removes 12 and renames 13 to "kept 13". As
                // phones_each is even, the phones that stay are those with odd seeds.
                if (i % 2 == 1) {
                    store->remove(fingerprint(static_cast<std::uint8_t>(seed - 1)));
                    store->update(fingerprint(seed), "kept " + std::to_string(seed), "id");
                }
            }
            // The child must leave here, without returning into the test runner or running the
            // parent's exit handlers. Its exit status tells the parent whether the first phone it
            // kept is still paired.
            std::_Exit(store->is_paired(fingerprint(static_cast<std::uint8_t>(program * phones_each + 1))) ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    std::vector<PairedPhone> expected;
    // The odd seeds from 1 to 47 make 24 phones.
    for (int seed = 1; seed < programs * phones_each; seed += 2)
        expected.push_back({fingerprint_text(fingerprint(static_cast<std::uint8_t>(seed))),
                            "kept " + std::to_string(seed), "id"});
    std::vector<PairedPhone> stored = PairedStore::load()->list();
    // The order in the file depends on how the programs interleaved, so both lists are sorted
    // before they are compared.
    auto by_fingerprint = [](const PairedPhone& x, const PairedPhone& y) { return x.fingerprint < y.fingerprint; };
    std::sort(expected.begin(), expected.end(), by_fingerprint);
    std::sort(stored.begin(), stored.end(), by_fingerprint);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"paired-phones.json", "paired-phones.lock"}));
}

// Every frame of the window reads the list: it must not wait while a newly
// paired phone is being saved and another program holds the file's lock.
TEST_F(PairedStoreFiles, ReadsNeverWaitForAChangeBeingSaved) {
    const std::string a = fingerprint_text(fingerprint(1));
    const std::string b = fingerprint_text(fingerprint(2));
    auto store = PairedStore::load();
    store->add(fingerprint(1), "Pixel", std::nullopt);
    // A flock belongs to the open file description, so this separate open conflicts with the
    // store's lock even inside one process. The add above has already created the lock file, which
    // this open would not do.
    UniqueFd other(::open((dir() / "paired-phones.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);

    std::atomic<pid_t> adder_id{0};
    std::thread adder([&] {
        adder_id = testing::this_thread_id();
        store->add(fingerprint(2), "Galaxy", "g-1");
    });
    ASSERT_TRUE(testing::eventually([&] { return adder_id != 0; }));
    // The reads below prove something only if the add is stuck on the lock by then, so the test
    // waits until the adder thread is inside flock.
    ASSERT_TRUE(testing::blocked_in(adder_id, SYS_flock));

    // A read that waits for the adder would hang: after a long while the
    // other program lets go, which ends the wait and fails the test.
    std::mutex mutex;
    std::condition_variable read_done;
    bool done = false, waited = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // Returns as soon as the reads are done. The predicate also covers reads that finish
        // before this wait begins, when the notification would go unheard.
        if (read_done.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) return;
        waited = true;
        ::flock(other.get(), LOCK_UN);
    });
    const std::vector<PairedPhone> listed = store->list();
    const bool paired = store->is_paired(fingerprint(1));
    {
        std::lock_guard lock(mutex);
        done = true;
        read_done.notify_all();
    }
    watchdog.join();
    EXPECT_FALSE(waited) << "the read waited for the file";
    EXPECT_TRUE(paired);
    // Only the first entry is checked; whether the phone being added already shows in the list is
    // left open.
    EXPECT_EQ(listed.front(), (PairedPhone{a, "Pixel", {}}));
    EXPECT_TRUE(testing::in_system_call(adder_id, SYS_flock));  // still waiting for the other program

    ::flock(other.get(), LOCK_UN);
    // The add can finish only after the unlock above; joining before it would hang.
    adder.join();
    const std::vector<PairedPhone> expected{{a, "Pixel", {}}, {b, "Galaxy", "g-1"}};
    EXPECT_EQ(PairedStore::load()->list(), expected);
    EXPECT_EQ(store->list(), expected);
    EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace quorvel::link
