// Asio's compiled part, built once for the whole component (ASIO_SEPARATE_COMPILATION).
#include <asio/impl/src.hpp>
