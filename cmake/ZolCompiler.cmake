# Compiler launcher, warnings and sanitizers shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # Base dir and no-hash-dir let a fresh clone in another folder hit the same cache.
    # The sloppiness lets the cache take compiles that use a precompiled header.
    set(_zol_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_zol_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_zol_launcher})
endif()

add_compile_options(-Wall -Wextra)

# lld links the large debug and sanitizer binaries in a third of the CPU time of ld.bfd; link
# options never reach the compiler cache's keys, so the choice costs no cache hits.
find_program(ZOL_LLD ld.lld)
if(ZOL_LLD)
    add_link_options(-fuse-ld=lld)
endif()

# Every test case is a process of its own, so loading costs count many times over. Only what a
# binary calls is loaded (--as-needed: Debian's toolchain does not set it), and the relative
# relocations, 350k in a sanitizer build of the util library, are packed (DT_RELR) where the
# linker can (ld.bfd 2.38+, lld 15+).
add_link_options(LINKER:-O1 LINKER:--as-needed)
include(CheckLinkerFlag)
if(ZOL_LLD)
    set(CMAKE_REQUIRED_FLAGS -fuse-ld=lld)
endif()
# lld 14 only warns about the option it does not know.
check_linker_flag(CXX LINKER:--fatal-warnings,-z,pack-relative-relocs ZOL_LINKER_PACKS_RELOCS)
unset(CMAKE_REQUIRED_FLAGS)
if(ZOL_LINKER_PACKS_RELOCS)
    add_link_options(LINKER:-z,pack-relative-relocs)
endif()

if(ZOL_SANITIZE)
    set(_zol_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # The log's report level 255 travels through Qt's message output as a QtMsgType, by design;
        # clang's enum-range check (which GCC's undefined set does not make) would stop every report.
        list(APPEND _zol_san -fno-sanitize=enum)
    endif()
    add_compile_options(${_zol_san})
    add_link_options(${_zol_san})
endif()

if(ZOL_TSAN)
    if(ZOL_SANITIZE)
        message(FATAL_ERROR "ZOL_TSAN and ZOL_SANITIZE exclude each other")
    endif()
    set(_zol_tsan -fsanitize=thread -fno-omit-frame-pointer)
    add_compile_options(${_zol_tsan})
    add_link_options(${_zol_tsan})
endif()

# AUTOMOC does not notice a globbed source list gaining a header (its depfile only names the
# headers it saw); drop its stamp whenever the list changes so the next build reruns it.
function(zol_autogen_follows_sources target)
    set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
    string(REPLACE ";" "\n" _content "${ARGN}")
    set(_old "")
    if(EXISTS ${_list})
        file(READ ${_list} _old)
    endif()
    if(NOT _old STREQUAL "${_content}")
        file(WRITE ${_list} "${_content}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
endfunction()

# A program whose own sources declare no QObject gets no moc pass: for the ~250 single-file test
# and benchmark programs that pass and its empty compile were about a third of a cached build. The
# sources are read when CMake runs, so a file that gains Q_OBJECT later needs a fresh `cmake .`
# (until then the link misses the class's vtable).
function(zol_moc_only_if_declared target)
    foreach(_src ${ARGN})
        file(STRINGS ${_src} _hit REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \"[^\"]*\\.moc\"" LIMIT_COUNT 1)
        if(_hit)
            return()
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# A precompiled header without the time stamps of its headers: the same in every clone, so the
# compiler cache can key the compiles that use it.
function(zol_reproducible_precompiled_header target)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
endfunction()
