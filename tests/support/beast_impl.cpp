// The one translation unit that compiles Beast's implementation (separate compilation); Asio's
// comes from the async toolkit.
#include <boost/beast/src.hpp>
