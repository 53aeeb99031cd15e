/*
 * Keeps device files in a git repository through libgit2, as a flat tree of .ini and .json
 * entries. `open` makes or checks the repository and, for writing, takes a lock that the object
 * holds for its lifetime. The reading methods work on commits, not on the files in the folder, so
 * they see a backup only once it is committed. `commit` carries HEAD's tree forward with the
 * changed files replaced, and `differsFromHead` tells beforehand, without storing anything,
 * whether a device would change it. `unifiedDiff` needs no repository and compares two texts in
 * memory.
 */
#include "engine/history/ConfigRepository.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileReplace.h"

namespace nimbrel {

namespace {

template <typename T, void (*Free)(T*)>
struct GitFree {
    // The free function is part of the type, so the deleter holds no state and a pointer cannot be
    // paired with the wrong one. `unique_ptr` does not call it for null. Throughout the file, a
    // raw out-pointer goes into its owner as soon as the call that filled it has succeeded.
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using Repository = GitPtr<git_repository, git_repository_free>;
using Object = GitPtr<git_object, git_object_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using TreeEntry = GitPtr<git_tree_entry, git_tree_entry_free>;
using TreeBuilder = GitPtr<git_treebuilder, git_treebuilder_free>;
using Blob = GitPtr<git_blob, git_blob_free>;
using Signature = GitPtr<git_signature, git_signature_free>;
using Index = GitPtr<git_index, git_index_free>;
using RevWalk = GitPtr<git_revwalk, git_revwalk_free>;
using Patch = GitPtr<git_patch, git_patch_free>;

/// libgit2's global state lives as long as any user of it.
struct Library {
    Library() { git_libgit2_init(); }
    ~Library() { git_libgit2_shutdown(); }
};
const Library& library() {
    // Built on the first call and shut down at exit. `open` and `unifiedDiff` call this first
    // because they can be reached without an open repository; the member functions rely on `open`
    // having done so.
    static const Library instance;
    return instance;
}

std::string lastError(const std::string& what) {
    // libgit2 keeps one error per thread, and a later failing call replaces it, so this belongs
    // directly after the call that failed.
    const git_error* error = git_error_last();
    return what + (error != nullptr && error->message != nullptr ? std::string(": ") + error->message : "");
}

// It lies inside the git directory, where it is not part of the working tree.
constexpr const char* kLockName = "nimbrel-backup.lock";

/// The tree of the commit HEAD names; null on an unborn branch.
Tree headTree(git_repository* repository) {
    git_object* raw = nullptr;
    // The `^{tree}` suffix makes the lookup yield a tree or fail, which is what makes the cast
    // below valid.
    if (git_revparse_single(&raw, repository, "HEAD^{tree}") != 0) return {};
    return Tree(reinterpret_cast<git_tree*>(raw));
}

std::optional<git_oid> entryId(const git_tree* tree, const std::string& name) {
    // A null tree acts as an empty one, so callers need no special case for a repository without
    // commits or a commit without a parent.
    if (tree == nullptr) return std::nullopt;
    const git_tree_entry* entry = git_tree_entry_byname(tree, name.c_str());
    if (entry == nullptr) return std::nullopt;
    // The entry belongs to the tree, so the id is returned as a copy that may outlive it.
    return *git_tree_entry_id(entry);
}

std::optional<std::string> blobText(git_repository* repository, const git_oid& id) {
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repository, &id) != 0) return std::nullopt;
    const Blob blob(raw);
    const char* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    // Built from pointer and size, since a blob may hold zero bytes and does not end at the first
    // one. The copy is made before `blob` frees the memory.
    return std::string(bytes, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

bool sameEntry(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
    // Absent on both sides counts as the same; present on one side only is a difference, which is
    // how additions and deletions show.
    if (a.has_value() != b.has_value()) return false;
    return !a || git_oid_equal(&*a, &*b) != 0;
}

Signature author(git_repository* repository) {
    git_signature* raw = nullptr;
    // The name and address from the user's git configuration come first. The built-in ones let a
    // backup be committed on an account where git was never set up.
    if (git_signature_default(&raw, repository) == 0) return Signature(raw);
    if (git_signature_now(&raw, "nimbrel", "nimbrel@localhost") == 0) return Signature(raw);
    return {};
}

}  // namespace

// Writing into a missing or empty folder creates the repository; in other cases one must already
// be there. Null is returned with `problem` set, and a writer gets its object only while it holds
// the lock.
std::unique_ptr<ConfigRepository> ConfigRepository::open(const std::filesystem::path& folder, Mode mode,
                                                         std::string& problem) {
    library();
    std::error_code ec;
    const bool exists = std::filesystem::exists(folder, ec);
    // A directory is empty when its first iterator already equals the end iterator.
    const bool empty =
        exists && std::filesystem::is_directory(folder, ec) &&
        std::filesystem::directory_iterator(folder, ec) == std::filesystem::directory_iterator();
    git_repository* raw = nullptr;
    if (mode == Mode::Write && (!exists || empty)) {
        // Just the last path component is created, so a missing parent is an error. EEXIST is
        // accepted because another process may have made the folder since the check above.
        if (!exists && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = folder.string() + ": cannot be created: " + std::strerror(errno);
            return nullptr;
        }
        ::chmod(folder.c_str(), 0700);
        // The init functions, not the macros: the macros leave fields to zero-initialisation,
        // which clang's missing-field warning refuses.
        git_repository_init_options options;
        git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
        options.flags = GIT_REPOSITORY_INIT_MKPATH;
        options.mode = GIT_REPOSITORY_INIT_SHARED_UMASK;
        if (git_repository_init_ext(&raw, folder.c_str(), &options) != 0) {
            problem = lastError(folder.string() + ": no repository could be made there");
            return nullptr;
        }
        ::chmod((folder / ".git").c_str(), 0700);
    } else if (!exists) {
        problem = folder.string() + ": no backup repository there yet (run 'nimbrel backup' first)";
        return nullptr;
    } else if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        // NO_SEARCH keeps libgit2 from walking up to the parent folders, so a plain folder inside
        // some other working tree ends here too instead of opening that repository.
        problem =
            folder.string() + ": not a git repository; give an empty folder or an existing backup repository";
        return nullptr;
    }
    // From here the handle has an owner, so the early returns below free it.
    Repository repository(raw);
    // `commit` also writes each changed file into the folder itself, which takes a working tree.
    if (git_repository_is_bare(repository.get()) != 0) {
        problem = folder.string() + ": a bare repository holds no files to back up into";
        return nullptr;
    }
    // Stays empty for readers, which therefore neither wait for a writer nor keep one out.
    UniqueFd lock;
    if (mode == Mode::Write) {
        // Our own writers meet at a lock file that dies with its holder; git's own writers are seen
        // by the index lock they leave while they work.
        const std::filesystem::path gitDir = git_repository_path(repository.get());
        // O_CLOEXEC matters for the lock: a program started meanwhile would otherwise inherit the
        // descriptor and could keep the lock held after this object is gone.
        lock.reset(::open((gitDir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // LOCK_NB makes a second writer fail at once instead of waiting. What counts is the lock
        // on the open file, not that the file exists, so one left over from an earlier run does no
        // harm.
        if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            problem = folder.string() + ": locked by another backup that is still running";
            return nullptr;
        }
        if (std::filesystem::exists(gitDir / "index.lock", ec)) {
            problem = folder.string() + ": locked by another git writer (" +
                      (gitDir / "index.lock").string() + " exists)";
            return nullptr;
        }
    }
    // The constructor takes over both the raw repository handle and the lock.
    return std::unique_ptr<ConfigRepository>(
        new ConfigRepository(folder, repository.release(), std::move(lock)));
}

ConfigRepository::ConfigRepository(std::filesystem::path folder, git_repository* repository, UniqueFd lock)
    : folder_(std::move(folder)), repository_(repository), lock_(std::move(lock)) {}

ConfigRepository::~ConfigRepository() {
    // `lock_` is destroyed after this body, so the repository handle is released before the next
    // writer can get in.
    git_repository_free(repository_);
}

std::optional<std::string> ConfigRepository::resolve(const std::string& rev) const {
    git_object* raw = nullptr;
    // `^{commit}` follows a tag to its commit and rejects a revision that names a file or a tree.
    // HEAD needs no suffix, as it names a commit already.
    if (git_revparse_single(&raw, repository_,
                            (rev.empty() ? std::string("HEAD") : rev + "^{commit}").c_str()) != 0) {
        return std::nullopt;
    }
    const Object object(raw);
    // Room for all hex digits of an id and the closing zero, which `git_oid_tostr` writes when the
    // buffer is this large.
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, git_object_id(object.get()));
    return std::string(text);
}

std::optional<std::string> ConfigRepository::fileAt(const std::string& name, const std::string& rev,
                                                    std::string* problem) const {
    // Peeling to the tree lets `rev` be a branch, a tag, a commit id or an expression such as
    // "HEAD~1". An empty `rev` reads the latest backup.
    const std::string spec = (rev.empty() ? std::string("HEAD") : rev) + "^{tree}";
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repository_, spec.c_str()) != 0) {
        if (problem != nullptr)
            *problem = rev.empty() ? "the repository has no backup yet"
                                   : "no version '" + rev + "' in the repository";
        return std::nullopt;
    }
    const Tree tree(reinterpret_cast<git_tree*>(raw));
    // Only the top level of the tree is searched; `name` is an entry name, not a path.
    const auto id = entryId(tree.get(), name);
    if (!id) {
        if (problem != nullptr) *problem = name + " is not in version " + (rev.empty() ? "HEAD" : rev);
        return std::nullopt;
    }
    return blobText(repository_, *id);
}

std::vector<std::string> ConfigRepository::headFiles() const {
    std::vector<std::string> names;
    const Tree tree = headTree(repository_);
    // Before the first commit there is no tree, and the list is empty.
    if (!tree) return names;
    for (std::size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
        // The name belongs to the tree's entry and is copied into the list before `tree` is freed.
        names.emplace_back(git_tree_entry_name(git_tree_entry_byindex(tree.get(), i)));
    }
    return names;
}

// Walks back from HEAD and keeps the commits in which one of `names` differs from the first
// parent. With A.ini and A.json asked for, a first commit adding both is listed, a second changing
// only B.ini is not, and a third changing A.json is, giving third, first. An empty `names` lists
// each readable commit.
std::vector<DeviceVersion> ConfigRepository::versions(const std::vector<std::string>& names) const {
    std::vector<DeviceVersion> out;
    git_revwalk* rawWalk = nullptr;
    if (git_revwalk_new(&rawWalk, repository_) != 0) return out;
    const RevWalk walk(rawWalk);
    // Children come before their parents even where commit times disagree, so the newest version
    // stands first.
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    // Fails on a branch without commits, which gives an empty list.
    if (git_revwalk_push_head(walk.get()) != 0) return out;
    git_oid id;
    while (git_revwalk_next(&id, walk.get()) == 0) {
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repository_, &id) != 0) continue;
        const Commit commit(rawCommit);
        git_tree* rawTree = nullptr;
        if (git_commit_tree(&rawTree, commit.get()) != 0) continue;
        const Tree tree(rawTree);
        // Stays null for the first commit, so each name present there counts as added.
        Tree parentTree;
        if (git_commit_parentcount(commit.get()) > 0) {
            git_commit* rawParent = nullptr;
            if (git_commit_parent(&rawParent, commit.get(), 0) == 0) {
                const Commit parent(rawParent);
                git_tree* rawParentTree = nullptr;
                if (git_commit_tree(&rawParentTree, parent.get()) == 0) parentTree.reset(rawParentTree);
            }
        }
        const bool touched =
            names.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                return !sameEntry(entryId(tree.get(), name), entryId(parentTree.get(), name));
            });
        if (!touched) continue;
        char text[GIT_OID_HEXSZ + 1];
        git_oid_tostr(text, sizeof text, &id);
        // The summary may be null, from which a string must not be built.
        const char* summary = git_commit_summary(commit.get());
        out.push_back({text, static_cast<std::int64_t>(git_commit_time(commit.get())),
                       summary != nullptr ? summary : ""});
    }
    return out;
}

bool ConfigRepository::differsFromHead(const DeviceFiles& device) const {
    const Tree head = headTree(repository_);
    git_oid config;
    git_oid inventory;
    // The ids are computed without storing the objects. If a file cannot be hashed the answer is
    // true, so that the device goes on to `commit`, where storing it again reports the error.
    if (git_odb_hashfile(&config, device.configFile.c_str(), GIT_OBJECT_BLOB) != 0 ||
        git_odb_hash(&inventory, device.inventory.data(), device.inventory.size(), GIT_OBJECT_BLOB) != 0)
        return true;
    for (const auto& [name, blob] :
         {std::pair{device.stem + ".ini", &config}, std::pair{device.stem + ".json", &inventory}}) {
        const auto before = entryId(head.get(), name);
        // A file not at HEAD counts as different, so a new device, or any device before the first
        // commit, is always stored.
        if (!before || git_oid_equal(&*before, blob) == 0) return true;
    }
    return false;
}

// Stores the files that differ from HEAD, replaces them in the folder and makes one commit of
// them. The branch moves only in `git_commit_create`, so a failure before that leaves the history
// as it was. True without a commit when all files equal HEAD's.
bool ConfigRepository::commit(const std::vector<DeviceFiles>& devices, const std::string& message,
                              std::string& problem) {
    bool anyChanged = false;
    const Tree head = headTree(repository_);
    git_treebuilder* rawBuilder = nullptr;
    // Starting from HEAD's tree keeps the entries of devices not in this run, including those
    // whose export failed. A null tree starts an empty one.
    if (git_treebuilder_new(&rawBuilder, repository_, head.get()) != 0) {
        problem = lastError("the tree cannot be built");
        return false;
    }
    const TreeBuilder builder(rawBuilder);
    for (const DeviceFiles& device : devices) {
        // The configuration comes from the exported file, the inventory from memory.
        for (const bool config : {true, false}) {
            const std::string name = device.stem + (config ? ".ini" : ".json");
            git_oid blob;
            // From disk, the blob is written as it is read, without filters.
            const int stored = config
                                   ? git_blob_create_from_disk(&blob, repository_, device.configFile.c_str())
                                   : git_blob_create_from_buffer(&blob, repository_, device.inventory.data(),
                                                                 device.inventory.size());
            if (stored != 0) {
                problem = lastError(name + ": cannot be stored");
                return false;
            }
            const auto before = entryId(head.get(), name);
            // Equal content has an equal id, so an unchanged file is left alone; if only the .json
            // differs, the .ini keeps both its entry and its file on disk.
            if (before && git_oid_equal(&*before, &blob) != 0) continue;
            // Replaces an entry of the same name, so a device has one version in each tree.
            if (git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &blob, GIT_FILEMODE_BLOB) != 0) {
                problem = lastError(name + ": cannot be added");
                return false;
            }
            const bool written = config ? replaceFileFrom(folder_ / name, device.configFile)
                                        : replaceFileWhole(folder_ / name, device.inventory);
            if (!written) {
                problem = (folder_ / name).string() + ": cannot be written";
                return false;
            }
            anyChanged = true;
        }
    }
    // Without this, a run that changes nothing would add a commit with the same tree as its
    // parent.
    if (!anyChanged) return true;

    git_oid treeId;
    if (git_treebuilder_write(&treeId, builder.get()) != 0) {
        problem = lastError("the tree cannot be written");
        return false;
    }
    git_tree* rawTree = nullptr;
    // Writing the builder yields just an id, while the commit call wants the tree object.
    if (git_tree_lookup(&rawTree, repository_, &treeId) != 0) {
        problem = lastError("the tree written cannot be read");
        return false;
    }
    const Tree tree(rawTree);
    Commit parent;
    git_object* rawHead = nullptr;
    // On an unborn branch this fails and `parent` stays null; the count passed below is then 0 and
    // the commit becomes the first one.
    if (git_revparse_single(&rawHead, repository_, "HEAD^{commit}") == 0)
        parent.reset(reinterpret_cast<git_commit*>(rawHead));
    const Signature signature = author(repository_);
    if (!signature) {
        problem = lastError("no commit author could be made");
        return false;
    }
    const git_commit* parents[] = {parent.get()};
    git_oid commitId;
    // Naming "HEAD" moves the branch that HEAD points to. libgit2 refuses if the first parent is
    // no longer the tip of that branch, so a commit made meanwhile by another writer is not
    // dropped.
    if (git_commit_create(&commitId, repository_, "HEAD", signature.get(), signature.get(), nullptr,
                          message.c_str(), tree.get(), parent ? 1 : 0, parents) != 0) {
        problem = lastError("the commit cannot be made");
        return false;
    }
    // The index follows the commit, so that git itself sees a clean working tree.
    git_index* rawIndex = nullptr;
    if (git_repository_index(&rawIndex, repository_) == 0) {
        const Index index(rawIndex);
        // By now the commit exists, so false with this message means that the run is in the
        // history and only the index lags behind.
        if (git_index_read_tree(index.get(), tree.get()) != 0 || git_index_write(index.get()) != 0) {
            problem = lastError("committed, but the index could not be updated");
            return false;
        }
    }
    return true;
}

std::string unifiedDiff(const std::string& name, const std::optional<std::string>& before,
                        const std::optional<std::string>& after, bool colour) {
    library();
    // Also covers a file missing on both sides.
    if (before == after) return {};
    git_patch* raw = nullptr;
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // Content that looks binary is still compared line by line instead of being reported only as
    // differing.
    options.flags = GIT_DIFF_FORCE_TEXT;
    // A null buffer of size 0 stands for the side on which the file does not exist.
    if (git_patch_from_buffers(&raw, before ? before->data() : nullptr, before ? before->size() : 0,
                               name.c_str(), after ? after->data() : nullptr, after ? after->size() : 0,
                               name.c_str(), &options) != 0) {
        return {};
    }
    const Patch patch(raw);
    // The callback is a plain C function pointer and cannot capture, so text and colour choice
    // travel through the payload.
    struct Out {
        std::string text;
        bool colour;
    } out{{}, colour};
    git_patch_print(
        patch.get(),
        [](const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
            auto& o = *static_cast<Out*>(payload);
            const char* start = "";
            switch (line->origin) {
                case GIT_DIFF_LINE_ADDITION:
                    start = "\033[32m";
                    break;
                case GIT_DIFF_LINE_DELETION:
                    start = "\033[31m";
                    break;
                case GIT_DIFF_LINE_HUNK_HDR:
                    start = "\033[36m";
                    break;
                case GIT_DIFF_LINE_FILE_HDR:
                    start = "\033[1m";
                    break;
                default:
                    break;
            }
            const bool marked = o.colour && *start != '\0';
            if (marked) o.text += start;
            // For these three kinds libgit2 passes the line without its leading "+", "-" or space;
            // header lines arrive complete.
            if (line->origin == GIT_DIFF_LINE_ADDITION || line->origin == GIT_DIFF_LINE_DELETION ||
                line->origin == GIT_DIFF_LINE_CONTEXT) {
                o.text += line->origin;
            }
            // The content is not zero-terminated, so its length must be given.
            std::string content(line->content, line->content_len);
            // The colour is reset before the line break, so it cannot run into the next line: an
            // added "a" becomes the green code, "+a", the reset code, then the newline. A last
            // piece without a newline gets the reset at its end.
            if (marked && content.ends_with('\n')) {
                content.pop_back();
                o.text += content + "\033[0m\n";
            } else {
                o.text += content;
                if (marked) o.text += "\033[0m";
            }
            // Any other value would stop the printing.
            return 0;
        },
        &out);
    return out.text;
}

}  // namespace nimbrel
