# Linux on arm64 (aarch64) through Debian's cross compilers, with the arm64 libraries of a
# multiarch system: Debian installs those under /usr/lib/aarch64-linux-gnu, where CMake
# finds them once the compiler names that triplet.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)
