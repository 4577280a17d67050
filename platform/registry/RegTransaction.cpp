/*
 * Resolves the key's hive and begins a transaction on it at construction. Commit ends it keeping
 * the changes, while Rollback and the destructor end it discarding them. open_ makes
 * EndTransaction run at most once.
 */
#include "platform/registry/RegTransaction.h"

#include "platform/registry/KeyHandles.h"

namespace kestrune {

RegTransaction::RegTransaction(HKEY key) {
    reg::KeyRef ref;
    status_ = reg::LookupKey(key, ref);
    if (status_ != ERROR_SUCCESS)
        return;
    hive_ = ref.hive;
    status_ = hive_->BeginTransaction();
    open_ = status_ == ERROR_SUCCESS;
}

RegTransaction::~RegTransaction() {
    Rollback();
}

LONG RegTransaction::Commit() {
    if (!open_)
        return status_ != ERROR_SUCCESS ? status_ : static_cast<LONG>(ERROR_INVALID_FUNCTION);
    open_ = false;
    return hive_->EndTransaction(true);
}

void RegTransaction::Rollback() {
    if (open_) {
        open_ = false;
        hive_->EndTransaction(false);
    }
}

} // namespace kestrune
