# Compiler launcher, warnings and sanitizers shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # Base dir and no-hash-dir let a fresh clone in another folder hit the same cache.
    set(_zol_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_zol_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_zol_launcher})
endif()

add_compile_options(-Wall -Wextra)

if(ZOL_SANITIZE)
    set(_zol_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_compile_options(${_zol_san})
    add_link_options(${_zol_san})
endif()
