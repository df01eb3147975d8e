# The folder table: which folder builds which targets and what each may use.
#
# kovra_row(<folder> [TARGETS <target>...] [USES <target>...] [FOR_TESTS] [WHEN <variable>])
#   One row of the table. TARGETS are the targets of the folder that other folders may use (its libraries and
#   programs; tests and helper programs need no row). USES are targets of earlier rows that the row's code may use;
#   whatever those use comes with them. Targets of the folder that no row names (tests, helper programs and
#   modules) take the folder's first row. A part of a folder that may use more than the rest stands in a row of its
#   own, below which nothing reaches it: a library, whose headers the rest of the folder must not see, goes into a
#   folder of its own inside the folder (the outer folder's code sees nothing of it); a program, which has no
#   headers to offer, may take a second row of the same folder, and then uses the folder's own libraries only as
#   that row names them. A FOR_TESTS row is test support: the programs of any folder (test programs and their
#   helpers, never a library) may use its targets. WHEN names a variable that must be true for the folder to be
#   built.
#
# kovra_use_headers(<target> <PRIVATE|PUBLIC|INTERFACE> <library>...)
#   Lets <target> (or, with INTERFACE, whoever links it) compile against the headers of the libraries without
#   linking them: for a program that only takes constants from the layer's headers, a module whose functions
#   come from the process that loads it, or a library whose interface names the layer's types. Checked against
#   the table like a link.
#
# kovra_headers(<target>... [HEADERS <file>...] [TEST_HEADERS <file>...])
#   In a folder whose rows name several libraries, the headers each of them offers (paths relative to the folder;
#   a name with * matches by pattern). Such a folder has no include root for its libraries: each target named here
#   sees, and as a library offers to whoever links it, only the headers named for it, so that code of one library,
#   or of a folder that uses that library only, cannot include the others' headers. TEST_HEADERS are offered to
#   tests only (the programs that no row names). The folder's own tests and helper programs see all of its files; a
#   library of the folder that names no headers offers none, and a program of a later row sees what it links.
#
# kovra_add_folders()
#   Adds every folder of the table that exists, in table order, and checks the build against the table:
#   - a row may only use targets of earlier rows, and a platform row only targets of the platform;
#   - a folder that exists builds the targets of its rows (no folder leaves the build quietly), and a second row
#     of a folder holds programs only;
#   - every target uses (links, or takes the headers of) only targets of its own row and what its row allows, also
#     within its own folder, and never a target that no folder builds.
#   - a folder whose rows name several libraries says which headers each offers (kovra_headers).
#   Each folder gets an include root of its own in the build tree, which shows the folder's files and leaves out
#   the folders inside it that have rows of their own, so that "platform/fs/files.h" resolves for a target exactly
#   when it links a library of platform/fs (or is a target of its first row): those see their folder's headers
#   privately, the folder's libraries offer them to whoever links them, and an include that the table does not
#   allow fails to compile, also between a folder and a folder inside it. In a folder of several libraries the
#   root serves the folder's tests and helpers only, and each library offers a root of its own headers (see
#   kovra_headers), so that an include of another library's header fails to compile also within the folder.

function(kovra_row folder)
  cmake_parse_arguments(R "FOR_TESTS" "WHEN" "TARGETS;USES" ${ARGN})
  if(R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kovra_row(${folder}): unexpected ${R_UNPARSED_ARGUMENTS}")
  endif()
  string(MAKE_C_IDENTIFIER ${folder} folder_id)
  get_property(rows GLOBAL PROPERTY KOVRA_ROWS)
  list(LENGTH rows row)
  set_property(GLOBAL APPEND PROPERTY KOVRA_ROWS ${row})
  get_property(first GLOBAL PROPERTY KOVRA_FIRST_ROW_OF_FOLDER_${folder_id})
  if("${first}" STREQUAL "")
    set_property(GLOBAL PROPERTY KOVRA_FIRST_ROW_OF_FOLDER_${folder_id} ${row})
  endif()
  set_property(GLOBAL PROPERTY KOVRA_ROW_${row}_FOLDER ${folder})
  set_property(GLOBAL PROPERTY KOVRA_ROW_${row}_TARGETS ${R_TARGETS})
  set_property(GLOBAL PROPERTY KOVRA_ROW_${row}_WHEN ${R_WHEN})
  if(R_FOR_TESTS)
    set_property(GLOBAL APPEND PROPERTY KOVRA_TEST_SUPPORT ${R_TARGETS})
  endif()

  # The row's closure: its own uses and everything those may use, known from the earlier rows.
  set(closure)
  foreach(used IN LISTS R_USES)
    get_property(owner GLOBAL PROPERTY KOVRA_ROW_OF_${used})
    if("${owner}" STREQUAL "")
      message(FATAL_ERROR "Folder table: ${folder} uses ${used}, which no earlier row names among its targets")
    endif()
    get_property(owner_folder GLOBAL PROPERTY KOVRA_ROW_${owner}_FOLDER)
    if(folder MATCHES "^platform/" AND NOT owner_folder MATCHES "^platform/")
      message(FATAL_ERROR "Folder table: the platform folder ${folder} may not use ${used} of ${owner_folder}")
    endif()
    get_property(owner_closure GLOBAL PROPERTY KOVRA_ROW_${owner}_CLOSURE)
    list(APPEND closure ${used} ${owner_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY KOVRA_ROW_${row}_CLOSURE ${closure})

  foreach(target IN LISTS R_TARGETS)
    get_property(owner GLOBAL PROPERTY KOVRA_ROW_OF_${target})
    if(NOT "${owner}" STREQUAL "")
      message(FATAL_ERROR "Folder table: ${target} appears in two rows")
    endif()
    set_property(GLOBAL PROPERTY KOVRA_ROW_OF_${target} ${row})
  endforeach()
endfunction()

function(kovra_use_headers target scope)
  foreach(library IN LISTS ARGN)
    target_include_directories(${target} ${scope} $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY KOVRA_HEADER_USES ${ARGN})
endfunction()

function(kovra_headers)
  cmake_parse_arguments(H "" "" "HEADERS;TEST_HEADERS" ${ARGN})
  if(NOT H_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kovra_headers: name the targets before HEADERS")
  endif()
  foreach(target IN LISTS H_UNPARSED_ARGUMENTS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "kovra_headers: ${target} is no target of this folder")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY KOVRA_HEADERS ${H_HEADERS})
    set_property(TARGET ${target} APPEND PROPERTY KOVRA_TEST_HEADERS ${H_TEST_HEADERS})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY KOVRA_HEADER_TARGETS ${H_UNPARSED_ARGUMENTS})
endfunction()

# Shows the source folder <source> at <view>, leaving out the folders <skipped> (paths relative to <source>): where
# nothing inside is left out, <view> is a link to the folder; otherwise a folder of links to its entries, and so on
# down to the folders left out. The entries are read again at build time, so that a new file shows at once.
function(_kovra_folder_view source view skipped)
  set(inner)
  foreach(skip IN LISTS skipped)
    if(NOT skip STREQUAL "")
      list(APPEND inner ${skip})
    endif()
  endforeach()
  if(NOT inner)
    if(IS_DIRECTORY ${view} AND NOT IS_SYMLINK ${view})
      file(REMOVE_RECURSE ${view}) # a view that left out a folder before; it holds links only
    endif()
    if(NOT IS_SYMLINK ${view})
      file(CREATE_LINK ${source} ${view} SYMBOLIC)
    endif()
    return()
  endif()
  if(IS_SYMLINK ${view})
    file(REMOVE ${view})
  endif()
  file(MAKE_DIRECTORY ${view})
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${source} CONFIGURE_DEPENDS ${source}/*)
  file(GLOB shown LIST_DIRECTORIES true RELATIVE ${view} ${view}/*)
  foreach(entry IN LISTS shown)
    if(NOT entry IN_LIST entries OR entry IN_LIST inner)
      file(REMOVE_RECURSE ${view}/${entry})
    endif()
  endforeach()
  foreach(entry IN LISTS entries)
    if(entry IN_LIST inner)
      continue()
    endif()
    set(below)
    foreach(skip IN LISTS inner)
      if(skip MATCHES "^${entry}/(.*)$")
        list(APPEND below ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(below)
      _kovra_folder_view(${source}/${entry} ${view}/${entry} "${below}")
    elseif(NOT IS_SYMLINK ${view}/${entry})
      file(REMOVE_RECURSE ${view}/${entry})
      file(CREATE_LINK ${source}/${entry} ${view}/${entry} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# The include root of a folder: <build>/include/<folder id>, holding <folder> as a view of the source folder that
# leaves out the folders inside it that have rows of their own.
function(_kovra_include_root folder out)
  string(MAKE_C_IDENTIFIER ${folder} id)
  set(root ${CMAKE_BINARY_DIR}/include/${id})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  set(skipped)
  get_property(rows GLOBAL PROPERTY KOVRA_ROWS)
  foreach(row IN LISTS rows)
    get_property(other GLOBAL PROPERTY KOVRA_ROW_${row}_FOLDER)
    if(other MATCHES "^${folder}/(.*)$")
      list(APPEND skipped ${CMAKE_MATCH_1})
    endif()
  endforeach()
  _kovra_folder_view(${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} "${skipped}")
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# An include root at <root> that shows the files <patterns> of <folder> (paths relative to the folder, * matching
# by pattern), each as a link to the source file. Made anew at each configure; a pattern that matches nothing is
# an error.
function(_kovra_file_view folder root patterns)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(pattern IN LISTS patterns)
    if(pattern MATCHES "[*?]")
      file(GLOB files RELATIVE ${CMAKE_SOURCE_DIR}/${folder} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/${pattern})
    elseif(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/${pattern})
      set(files ${pattern})
    else()
      set(files)
    endif()
    if(NOT files)
      message(FATAL_ERROR "${folder}: kovra_headers names ${pattern}, which is not there")
    endif()
    foreach(file IN LISTS files)
      get_filename_component(parent ${root}/${folder}/${file} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${file} ${root}/${folder}/${file} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()

# Lets <target> see, and as a library offer, the include root <root>.
function(_kovra_offer_root target root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
    target_include_directories(${target} PUBLIC ${root})
  else()
    target_include_directories(${target} PRIVATE ${root})
  endif()
endfunction()

# Gives the targets of a folder's first row the folder's include root; the programs of a later row see the
# folder's headers only through the folder's libraries that they link. In a folder whose rows name several
# libraries, the libraries' headers come from kovra_headers instead, and the folder's root serves only its tests and
# helpers.
function(_kovra_apply_include_root folder)
  _kovra_include_root(${folder} root)
  string(MAKE_C_IDENTIFIER ${folder} folder_id)
  get_property(first GLOBAL PROPERTY KOVRA_FIRST_ROW_OF_FOLDER_${folder_id})
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(named DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY KOVRA_HEADER_TARGETS)

  # The libraries that the folder's rows name.
  set(libraries)
  get_property(rows GLOBAL PROPERTY KOVRA_ROWS)
  foreach(row IN LISTS rows)
    get_property(row_folder GLOBAL PROPERTY KOVRA_ROW_${row}_FOLDER)
    get_property(row_targets GLOBAL PROPERTY KOVRA_ROW_${row}_TARGETS)
    if(NOT row_folder STREQUAL folder)
      continue()
    endif()
    foreach(target IN LISTS row_targets)
      if(TARGET ${target})
        get_target_property(type ${target} TYPE)
        if(type MATCHES "_LIBRARY$")
          list(APPEND libraries ${target})
        endif()
      endif()
    endforeach()
  endforeach()
  list(LENGTH libraries library_count)
  if(library_count GREATER 1 AND NOT named)
    message(FATAL_ERROR "${folder}: the folder table names several libraries of it (${libraries}); say which "
                        "headers each offers with kovra_headers, so that none sees the others' headers")
  endif()

  foreach(target IN LISTS targets)
    get_property(row GLOBAL PROPERTY KOVRA_ROW_OF_${target})
    get_target_property(type ${target} TYPE)
    if(named)
      if(target IN_LIST named)
        get_property(headers TARGET ${target} PROPERTY KOVRA_HEADERS)
        get_property(test_headers TARGET ${target} PROPERTY KOVRA_TEST_HEADERS)
        if(headers)
          _kovra_file_view(${folder} ${CMAKE_BINARY_DIR}/include/target.${target} "${headers}")
          _kovra_offer_root(${target} ${CMAKE_BINARY_DIR}/include/target.${target})
        endif()
        if(test_headers)
          if(NOT type MATCHES "_LIBRARY$" OR type STREQUAL "MODULE_LIBRARY")
            message(FATAL_ERROR "${folder}: ${target} offers test headers, but nothing links it")
          endif()
          set(test_root ${CMAKE_BINARY_DIR}/include/tests.${target})
          _kovra_file_view(${folder} ${test_root} "${test_headers}")
          target_include_directories(${target} INTERFACE
            "$<$<BOOL:$<TARGET_PROPERTY:KOVRA_TEST_PROGRAM>>:${test_root}>")
        endif()
      elseif("${row}" STREQUAL "" AND type MATCHES "^(MODULE_LIBRARY|EXECUTABLE)$")
        target_include_directories(${target} PRIVATE ${root})
      endif()
      continue()
    endif()
    if(NOT "${row}" STREQUAL "" AND NOT "${row}" STREQUAL "${first}")
      continue()
    endif()
    if(type MATCHES "^(INTERFACE|STATIC|SHARED|OBJECT|MODULE)_LIBRARY$" OR type STREQUAL "EXECUTABLE")
      _kovra_offer_root(${target} ${root})
    endif()
  endforeach()
endfunction()

# The first-party targets a link item names: a plain target name, or the targets inside a generator expression
# such as $<LINK_LIBRARY:WHOLE_ARCHIVE,winkernel>.
function(_kovra_linked_names item out)
  string(REGEX MATCHALL "[A-Za-z0-9_]+" words "${item}")
  set(names)
  foreach(word IN LISTS words)
    get_property(owner GLOBAL PROPERTY KOVRA_ROW_OF_${word})
    get_property(folder GLOBAL PROPERTY KOVRA_FOLDER_OF_TARGET_${word})
    if(NOT "${owner}" STREQUAL "" OR NOT "${folder}" STREQUAL "")
      list(APPEND names ${word})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(kovra_add_folders)
  get_property(rows GLOBAL PROPERTY KOVRA_ROWS)
  set(added)
  foreach(row IN LISTS rows)
    get_property(folder GLOBAL PROPERTY KOVRA_ROW_${row}_FOLDER)
    get_property(when GLOBAL PROPERTY KOVRA_ROW_${row}_WHEN)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} OR (when AND NOT ${when}))
      continue()
    endif()
    if(folder IN_LIST added)
      continue()
    endif()
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt)
      get_property(targets GLOBAL PROPERTY KOVRA_ROW_${row}_TARGETS)
      if(targets)
        message(FATAL_ERROR "${folder} has no CMakeLists.txt, but the folder table says it builds ${targets}")
      endif()
      continue()
    endif()
    add_subdirectory(${folder})
    list(APPEND added ${folder})
    _kovra_apply_include_root(${folder})
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      set_property(GLOBAL PROPERTY KOVRA_FOLDER_OF_TARGET_${target} ${folder})
      # Tests and their helpers: the programs that no row names. They see the test headers that libraries offer.
      get_property(row GLOBAL PROPERTY KOVRA_ROW_OF_${target})
      get_target_property(type ${target} TYPE)
      if("${row}" STREQUAL "" AND type MATCHES "^(MODULE_LIBRARY|EXECUTABLE)$")
        set_property(TARGET ${target} PROPERTY KOVRA_TEST_PROGRAM TRUE)
      endif()
    endforeach()
  endforeach()

  # Every row of an added folder is built, and a later row of a folder holds programs only.
  foreach(row IN LISTS rows)
    get_property(folder GLOBAL PROPERTY KOVRA_ROW_${row}_FOLDER)
    if(NOT folder IN_LIST added)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER ${folder} folder_id)
    get_property(first GLOBAL PROPERTY KOVRA_FIRST_ROW_OF_FOLDER_${folder_id})
    get_property(targets GLOBAL PROPERTY KOVRA_ROW_${row}_TARGETS)
    foreach(target IN LISTS targets)
      get_property(built GLOBAL PROPERTY KOVRA_FOLDER_OF_TARGET_${target})
      if(NOT "${built}" STREQUAL "${folder}")
        message(FATAL_ERROR "${folder} does not build ${target}, which the folder table says it builds")
      endif()
      get_target_property(type ${target} TYPE)
      if(NOT row EQUAL first AND NOT type STREQUAL "EXECUTABLE")
        message(FATAL_ERROR "Folder table: ${target} is a library in a second row of ${folder}; the rest of the "
                            "folder would see its headers: give it a folder of its own inside ${folder}")
      endif()
    endforeach()
  endforeach()

  # Every link of every target agrees with the table: a target uses the targets of its own row and what its row
  # allows, also within its own folder.
  get_property(test_support GLOBAL PROPERTY KOVRA_TEST_SUPPORT)
  foreach(folder IN LISTS added)
    string(MAKE_C_IDENTIFIER ${folder} folder_id)
    get_property(first GLOBAL PROPERTY KOVRA_FIRST_ROW_OF_FOLDER_${folder_id})
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_property(row GLOBAL PROPERTY KOVRA_ROW_OF_${target})
      if("${row}" STREQUAL "")
        set(row ${first})
      endif()
      get_property(allowed GLOBAL PROPERTY KOVRA_ROW_${row}_CLOSURE)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|MODULE_LIBRARY)$")
        list(APPEND allowed ${test_support})
      endif()
      set(items)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${target} LINK_LIBRARIES)
        if(direct)
          list(APPEND items ${direct})
        endif()
      endif()
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND items ${interface})
      endif()
      get_property(headers TARGET ${target} PROPERTY KOVRA_HEADER_USES)
      list(APPEND items ${headers})
      foreach(item IN LISTS items)
        _kovra_linked_names("${item}" names)
        foreach(name IN LISTS names)
          get_property(name_folder GLOBAL PROPERTY KOVRA_FOLDER_OF_TARGET_${name})
          get_property(name_row GLOBAL PROPERTY KOVRA_ROW_OF_${name})
          if("${name_row}" STREQUAL "" AND "${name_folder}" STREQUAL "${folder}")
            set(name_row ${first}) # the folder's tests and helpers belong to its first row
          endif()
          if("${name_folder}" STREQUAL "${folder}" AND "${name_row}" STREQUAL "${row}")
            continue()
          endif()
          if("${name_folder}" STREQUAL "")
            get_property(owner GLOBAL PROPERTY KOVRA_ROW_OF_${name})
            get_property(owner_folder GLOBAL PROPERTY KOVRA_ROW_${owner}_FOLDER)
            message(FATAL_ERROR "${folder}: ${target} uses ${name}, which no folder builds "
                                "(the folder table gives it to ${owner_folder})")
          endif()
          if(NOT name IN_LIST allowed)
            message(FATAL_ERROR "${folder}: ${target} uses ${name} of ${name_folder}, "
                                "which the folder table does not let its row use")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endfunction()
