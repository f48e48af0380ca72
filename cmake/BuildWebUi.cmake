# Run with cmake -P: builds the web UI into OUT_DIR and touches STAMP when done.
# Inputs: NODE, NPM (programs), WEB_DIR (the web/ folder), OUT_DIR, STAMP.
# The packages are installed with `npm ci` when node_modules is missing or older than the lock
# file, so a fresh clone builds and an updated lock file is honoured.

foreach(var NODE NPM WEB_DIR OUT_DIR STAMP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "BuildWebUi.cmake needs -D${var}=...")
  endif()
endforeach()

set(installed_lock ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed_lock} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed_lock})
  message(STATUS "Installing the web UI's packages (npm ci)")
  execute_process(
    COMMAND ${NPM} ci --no-audit --no-fund
    WORKING_DIRECTORY ${WEB_DIR}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR} (${result})")
  endif()
  # Equal time stamps count as "newer"; make sure the next build does not install again.
  file(TOUCH ${installed_lock})
endif()

execute_process(
  COMMAND ${NODE} ${WEB_DIR}/node_modules/vite/bin/vite.js build
    --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${WEB_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the web UI's build failed (${result})")
endif()

foreach(entry css/install.css css/manage.css js/install.js js/manage.js)
  if(NOT EXISTS ${OUT_DIR}/${entry})
    message(FATAL_ERROR "the web UI's build did not write ${OUT_DIR}/${entry}")
  endif()
endforeach()
file(TOUCH ${STAMP})
