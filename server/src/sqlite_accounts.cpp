// Accounts in SqliteStorage: creation (placed in the rank index at once), look-ups by address
// and by credential, and the replacement of a credential.
#include <string>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

// Creates accounts, finds them and swaps their credential, keeping the in-memory rank index in
// step with the users table. Both writing methods commit to the database first and touch the index
// only afterwards, so a refused change leaves the index as it was. The row id links the two sides:
// it stays the same when the credential in the id column is replaced.
CreateUserResult SqliteStorage::createUser(const NewUser& user) {
    std::int64_t rowId = 0;
    {
        Impl::Lease db(*impl_);
        Transaction tx(*db);
        {
            Statement s(*db, "SELECT 1 FROM users WHERE email = ?");
            s.bind(1, user.email);
            if (s.step()) return CreateUserResult::emailTaken;
        }
        {
            Statement s(*db, "SELECT 1 FROM users WHERE nickname = ?");
            s.bind(1, user.nickname);
            if (s.step()) return CreateUserResult::nicknameTaken;
        }
        Statement insert(*db,
                         "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
                         "password_hash, age, gender, canton, created_ms) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, user.id).bind(2, user.publicId).bind(3, user.firstName);
        insert.bind(4, user.lastName).bind(5, user.nickname).bind(6, user.email);
        insert.bind(7, user.passwordHash);
        if (user.age) {
            insert.bind(8, static_cast<std::int64_t>(*user.age));
        } else {
            insert.bindNull(8);
        }
        insert.bind(9, user.gender).bind(10, user.canton).bind(11, user.createdMs);
        insert.run();
        // Read on the same connection straight after the insert, because SQLite keeps the last row
        // id per connection.
        rowId = sqlite3_last_insert_rowid((*db).handle());
        tx.commit();
    }
    // Nobody knows the new id before this returns, so no score can come in between. With no
    // points and the newest row, the player comes last: the top only changes on a short board.
    std::lock_guard writeLock(impl_->scoreWriteMutex);
    bool onTheBoard = false;
    {
        std::unique_lock rankLock(impl_->rankMutex);
        impl_->rank.add(rowId, 0);
        impl_->rowOfId.emplace(user.id, rowId);
        impl_->setCell(rowId, 0, 0);
        // The size already includes the new player. With a depth of 100, the 100th player
        // refreshes the top and the 101st does not.
        onTheBoard = impl_->rank.size() <= impl_->topBoard.depth();
    }
    // rankLock is released by now, while writeLock still keeps score writers out.
    if (onTheBoard) impl_->refreshTop();
    return CreateUserResult::created;
}

std::optional<UserRecord> SqliteStorage::userByEmail(std::string_view email) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT " QZ_USER_COLUMNS " FROM users WHERE email = ?");
    s.bind(1, email);
    if (!s.step()) return std::nullopt;
    return rows::user(s);
}

std::optional<UserRecord> SqliteStorage::userById(std::string_view id) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT " QZ_USER_COLUMNS " FROM users WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return rows::user(s);
}

bool SqliteStorage::replaceCredential(std::string_view credential, std::string_view newCredential) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::int64_t rowId = 0;
    {
        Statement s(*db, "SELECT row_id FROM users WHERE id = ?");
        s.bind(1, credential);
        // An unknown credential returns false before anything is written.
        if (!s.step()) return false;
        rowId = s.integer(0);
    }
    Statement(*db, "UPDATE users SET id = ? WHERE row_id = ?")
        .bind(1, newCredential)
        .bind(2, rowId)
        .run();
    tx.commit();
    // Only after the commit, so the index never maps a credential the database did not accept.
    impl_->renameCredential(std::string(credential), std::string(newCredential), rowId);
    impl_->republishTop(*db);
    return true;
}

}  // namespace qz::server
