// Record declarations that must not compile, one per CASE (see CMakeLists.txt): each is the
// good declaration of CASE 0 with one mistake, and the test expects the compiler's refusal.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/sql/query.hpp"
#include "lib/sql/schema.hpp"
#include "lib/sql/table.hpp"

namespace checks {

using lib::text::DateTime;

#if CASE == 1  // a text as primary key
#define ID_COLUMN(C) C(std::string, ID, "id", PrimaryKey)
#elif CASE == 2  // a second primary key
#define ID_COLUMN(C) C(int64_t, ID, "id", PrimaryKey) C(int64_t, Other, "other", PrimaryKey)
#elif CASE == 3  // no primary key
#define ID_COLUMN(C) C(int64_t, ID, "id", Index)
#else
#define ID_COLUMN(C) C(int64_t, ID, "id", PrimaryKey)
#endif

#if CASE == 4  // long text on a number
#define SIZE_COLUMN(C) C(int64_t, Size, "size", LongText)
#elif CASE == 5  // a member type without a column kind
#define SIZE_COLUMN(C) C(double, Size, "size", None)
#else
#define SIZE_COLUMN(C) C(int64_t, Size, "size", None)
#endif

#define CHILD(C, L)                         \
  C(int64_t, ID, "id", PrimaryKey)          \
  C(int64_t, OwnerID, "owner_id", Index)    \
  C(std::string, Label, "label", None)

#if CASE == 6  // a link keyed by a text column
#define LINK(L) L(Child, Children, Label)
#elif CASE == 7  // a link keyed by a member its child lacks
#define LINK(L) L(Child, Children, Size)
#else
#define LINK(L) L(Child, Children, OwnerID)
#endif

#define OWNER(C, L)                          \
  ID_COLUMN(C)                               \
  C(std::string, Name, "name", Unique)       \
  SIZE_COLUMN(C)                             \
  LINK(L)                                    \
  MS_SQL_TIMESTAMPS(C)

struct Child {
  MS_SQL_RECORD(Child, CHILD)
};
struct Owner {
  MS_SQL_RECORD(Owner, OWNER)
};
MS_SQL_SCHEMA(Child, "c_child", "c.Child", CHILD)
MS_SQL_SCHEMA(Owner, "c_owner", "c.Owner", OWNER)

using ownerDo = lib::sql::Do<Owner>;
struct owner : ownerDo {
  MS_SQL_TABLE(owner, Owner, OWNER)
};

inline lib::sql::Expr condition(const owner& t) {
#if CASE == 8  // a text column compared with a number
  return t.Name.Eq(int64_t{5});
#elif CASE == 9  // a column the record lacks
  return t.Title.Eq("x");
#else
  return t.Name.Eq("x");
#endif
}

}  // namespace checks
