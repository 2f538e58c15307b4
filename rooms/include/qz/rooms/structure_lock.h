// The rooms service's structure lock: shared while relaying events (rooms are independent, so
// every event loop relays at once), exclusive for what changes who is where. Writers go first,
// so a steady stream of events never holds a join, a leave or a sweep's ending back.
#pragma once
#include <pthread.h>

namespace qz::rooms {

/// A reader-writer lock preferring writers (glibc's writer-first kind; elsewhere the platform's
/// default). Meets Lockable and SharedLockable, so std::lock_guard and std::shared_lock work.
class StructureLock {
  public:
    StructureLock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
#ifdef __GLIBC__
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
        pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~StructureLock() {
        pthread_rwlock_destroy(&lock_);
    }
    StructureLock(const StructureLock&) = delete;
    StructureLock& operator=(const StructureLock&) = delete;

    void lock() {
        pthread_rwlock_wrlock(&lock_);
    }
    bool try_lock() {
        return pthread_rwlock_trywrlock(&lock_) == 0;
    }
    void unlock() {
        pthread_rwlock_unlock(&lock_);
    }
    void lock_shared() {
        pthread_rwlock_rdlock(&lock_);
    }
    bool try_lock_shared() {
        return pthread_rwlock_tryrdlock(&lock_) == 0;
    }
    void unlock_shared() {
        pthread_rwlock_unlock(&lock_);
    }

  private:
    pthread_rwlock_t lock_;
};

/// Holds a StructureLock shared for a scope.
class SharedHold {
  public:
    explicit SharedHold(StructureLock& l) : l_(l) { l_.lock_shared(); }
    ~SharedHold() { l_.unlock_shared(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

  private:
    StructureLock& l_;
};

}  // namespace qz::rooms
