# The console: the web client in web/console (Vue, built by Vite) that the
# service serves from dist/ beside the program. Its npm packages are installed
# at configure time into web/console/node_modules exactly as package-lock.json
# pins them (integrity-checked by npm ci, install scripts not run); the build
# runs Vite into ${CMAKE_BINARY_DIR}/dist whenever one of its sources changed.
# Sanitizer trees leave it out: they never run npm or Vite.
if(RATIOND_SANITIZE)
  set(rd_console_default OFF)
else()
  set(rd_console_default ON)
endif()
option(RATIOND_CONSOLE "Build the web console (web/console, npm and Vite) into dist/" ${rd_console_default})
if(NOT RATIOND_CONSOLE)
  return()
endif()

set(rd_console_dir ${PROJECT_SOURCE_DIR}/web/console)
set(rd_console_lock ${rd_console_dir}/package-lock.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rd_console_lock}
  ${rd_console_dir}/package.json)

# npm writes node_modules/.package-lock.json last in every install: newer
# than package-lock.json, the packages there are the pinned ones. One
# node_modules serves every build tree of the checkout.
set(rd_console_installed ${rd_console_dir}/node_modules/.package-lock.json)
if(NOT EXISTS ${rd_console_installed} OR ${rd_console_lock} IS_NEWER_THAN ${rd_console_installed})
  find_program(RD_NPM npm REQUIRED)
  message(STATUS "Installing the console's packages (npm ci in web/console)")
  execute_process(COMMAND ${RD_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${rd_console_dir} RESULT_VARIABLE rd_npm_result)
  if(NOT rd_npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci of the console failed (${rd_npm_result}) in ${rd_console_dir}")
  endif()
endif()

find_program(RD_NODE node REQUIRED)
file(GLOB_RECURSE rd_console_sources CONFIGURE_DEPENDS
  ${rd_console_dir}/src/* ${rd_console_dir}/public/*)
file(GLOB rd_console_config CONFIGURE_DEPENDS
  ${rd_console_dir}/index.html ${rd_console_dir}/vite.config.ts ${rd_console_dir}/tsconfig*.json)
list(APPEND rd_console_sources ${rd_console_config} ${rd_console_lock})
# Rewritten only when the list changes: a removed source rebuilds too.
set(rd_console_list ${CMAKE_BINARY_DIR}/console-sources.txt)
list(JOIN rd_console_sources "\n" rd_console_lines)
file(CONFIGURE OUTPUT ${rd_console_list} CONTENT "${rd_console_lines}\n" @ONLY)

set(rd_console_dist ${CMAKE_BINARY_DIR}/dist)
add_custom_command(OUTPUT ${rd_console_dist}/index.html
  COMMAND ${RD_NODE} node_modules/vite/bin/vite.js build --outDir ${rd_console_dist} --emptyOutDir
  WORKING_DIRECTORY ${rd_console_dir}
  DEPENDS ${rd_console_sources} ${rd_console_list}
  COMMENT "Building the console into ${rd_console_dist} (Vite)"
  VERBATIM)
add_custom_target(console ALL DEPENDS ${rd_console_dist}/index.html)
