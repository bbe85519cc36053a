/*
 * Keeps a key-to-file-name table in SQLite, created on first use. Both public lookups call open()
 * first, then check isOpen(), so a file that cannot be opened reads as "nothing stored" and drops
 * writes. Their SQL goes through runBound, which prepares, binds, steps once and finalizes one
 * statement.
 */
#include "browser/PurchasesDatabase.h"

#include <sqlite3.h>

#include <initializer_list>

#include "library/SQLDatabase.h"

namespace corvane {

namespace {

// One statement with its text parameters bound in order; the first column of its first
// row (empty when none). Errors read as no row.
std::string runBound(SQLDatabase& database, const char* sql,
                     std::initializer_list<const std::string*> values) {
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves the statement null, so this early return has nothing to finalize.
    if (sqlite3_prepare_v2(database.getHandle(), sql, -1, &statement, nullptr) != SQLITE_OK)
        return {};
    int index = 1;
    for (const std::string* value : values)
        sqlite3_bind_text(statement, index++, value->data(), static_cast<int>(value->size()),
                          SQLITE_TRANSIENT);
    std::string result;
    // One step is enough: it fetches the first row of a SELECT and runs an INSERT or UPDATE to its
    // end.
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        if (text)
            result.assign(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return result;
}

}  // namespace

PurchasesDatabase::PurchasesDatabase(std::string path) : path_(std::move(path)) {}

// Defined here because unique_ptr needs the complete SQLDatabase type to delete it.
PurchasesDatabase::~PurchasesDatabase() = default;

void PurchasesDatabase::open() {
    // Threads arriving together wait here until the schema is applied. A failed open is not
    // retried.
    std::call_once(opened_, [this] {
        database_ = std::make_unique<SQLDatabase>(path_);
        database_->execute(
            "CREATE TABLE IF NOT EXISTS purchases (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, "
            "filename TEXT)");
        database_->execute("CREATE INDEX IF NOT EXISTS purchases_key ON purchases (key)");
    });
}

std::string PurchasesDatabase::getPurchasedFile(const std::string& key) {
    open();
    if (!database_->isOpen()) return {};
    return runBound(*database_, "SELECT filename FROM purchases WHERE key = ?1", {&key});
}

void PurchasesDatabase::setPurchasedFile(const std::string& key, const std::string& filename) {
    open();
    if (!database_->isOpen()) return;
    // Asks for the ID, not the file name, so a row whose file name is empty still counts as
    // existing.
    if (runBound(*database_, "SELECT ID FROM purchases WHERE key = ?1", {&key}).empty())
        runBound(*database_, "INSERT INTO purchases (key, filename) VALUES (?1, ?2)",
                 {&key, &filename});
    else
        runBound(*database_, "UPDATE purchases SET filename = ?2 WHERE key = ?1", {&key, &filename});
}

}  // namespace corvane
