// The compiled part of Asio and Beast, built once for the whole program (the other files
// see only declarations: BOOST_*_SEPARATE_COMPILATION is defined on this module).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
