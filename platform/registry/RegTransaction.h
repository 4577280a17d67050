#pragma once
// Several registry calls on one hive as one transaction: either all of them
// take effect or none. While it is open, other threads of the process wait
// and other processes cannot write the hive. Use it on one thread only.
//
//   RegTransaction txn(HKEY_CURRENT_USER);
//   ... calls on keys of HKEY_CURRENT_USER ...
//   if (ok) txn.Commit();        // otherwise the destructor rolls back
#include "platform/registry/Registry.h"

#include <memory>

namespace kestrune {

namespace reg {
class Hive;
}

class RegTransaction {
public:
    // The hive of key (a predefined key or an open handle).
    explicit RegTransaction(HKEY key);
    ~RegTransaction();
    RegTransaction(const RegTransaction&) = delete;
    RegTransaction& operator=(const RegTransaction&) = delete;

    // 0 when the transaction is open.
    LONG Status() const { return status_; }
    LONG Commit();
    void Rollback();

private:
    std::shared_ptr<reg::Hive> hive_;
    LONG status_;
    bool open_ = false;
};

} // namespace kestrune
