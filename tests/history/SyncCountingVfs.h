/*
 * Wraps the process's default SQLite VFS so that every xSync a file makes is counted before it is
 * passed on. The constructor copies the default VFS, gives the copy its own name, a larger
 * per-file size and its own xOpen, and registers it as the new default. The destructor restores
 * the previous default. Each opened file gets a File header with the real file's storage right
 * behind it, and one shared method table forwards every call to that inner file. The sync wrapper
 * reaches the counters through a static pointer, since file methods receive only the file.
 */
#pragma once

// A SQLite file system that counts the flushes to the disk per file kind
// (database, write-ahead log) and otherwise does what the default one does.
// Installed as the default while it lives; one at a time.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace orvane::store::testing {

class SyncCountingVfs {
public:
    SyncCountingVfs()
    {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "sync-counting";
        // Each file SQLite allocates must hold the File header followed by the real VFS's own file
        // object; open points File::real at that tail.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &open;
        self() = this;
        // The second argument makes this VFS the default, so connections opened without naming a
        // VFS go through it.
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SyncCountingVfs()
    {
        sqlite3_vfs_unregister(&vfs_);
        // Makes the saved VFS the default again; syncs after this point are neither seen nor
        // counted.
        sqlite3_vfs_register(real_, 1);
        self() = nullptr;
    }
    SyncCountingVfs(const SyncCountingVfs&) = delete;
    SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

    std::atomic<int> databaseSyncs{0};
    // Every file not opened with SQLITE_OPEN_WAL counts as a database file here, a rollback
    // journal included.
    std::atomic<int> walSyncs{0};

private:
    struct File {
        // base must stay the first member: SQLite hands back this sqlite3_file pointer and the
        // code reinterprets it as a File.
        sqlite3_file base;
        sqlite3_file* real;  // follows this struct in the same allocation
        bool wal;
    };
    static SyncCountingVfs*& self()
    {
        static SyncCountingVfs* current = nullptr;
        return current;
    }
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* me = static_cast<SyncCountingVfs*>(vfs->pAppData);
        auto* f = reinterpret_cast<File*>(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->wal = (flags & SQLITE_OPEN_WAL) != 0;
        const int rc = me->real_->xOpen(me->real_, name, f->real, flags, outFlags);
        // Leaving pMethods null when the real open failed keeps SQLite from calling the wrapper's
        // xClose on an inner file that was never opened.
        f->base.pMethods = rc == SQLITE_OK && f->real->pMethods ? &methods() : nullptr;
        return rc;
    }
    static const sqlite3_io_methods& methods()
    {
        static const sqlite3_io_methods m = {
            3,
            [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                return real(f)->pMethods->xWrite(real(f), b, n, o);
            },
            [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
            [](sqlite3_file* f, int flags) {
                auto* me = self();
                if (me != nullptr) {
                    // Counts the attempt before forwarding, so a sync that then fails is still
                    // counted; once self() is cleared, nothing is counted.
                    ++(reinterpret_cast<File*>(f)->wal ? me->walSyncs : me->databaseSyncs);
                }
                return real(f)->pMethods->xSync(real(f), flags);
            },
            [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
            [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
            [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
            [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
            [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); },
            [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
            [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
            [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
                return real(f)->pMethods->xShmMap(real(f), i, n, e, p);
            },
            [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); },
            [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
            [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); },
            [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); },
            [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
        };
        return m;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
};

}  // namespace orvane::store::testing
