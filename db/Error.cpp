#include "db/Error.h"

namespace db {

Error::Error(const std::string& message, std::string sqlState, int nativeError, bool connectionLost)
    : std::runtime_error(message), sqlState_(std::move(sqlState)), nativeError_(nativeError),
      connectionLost_(connectionLost)
{
}

} // namespace db
