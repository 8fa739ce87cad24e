// The one translation unit that compiles Beast's implementation (separate compilation); Asio's
// comes from the async toolkit. Every user of Beast links platform_beast.
#include <boost/beast/src.hpp>
