# Builds the guide (docs/) into the directory OUTPUT with the mivo at MIVO,
# working on a copy in WORK so that the source tree is left as it was.  The
# copy has what the guide reads beside it: vocabulary/packages.lisp (the
# reference) and dist/ (the example files the publishing chapter shows).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/vocabulary)
file(COPY ${SOURCE}/docs DESTINATION ${WORK} PATTERN "*.html" EXCLUDE PATTERN "deps.lisp" EXCLUDE)
file(COPY ${SOURCE}/vocabulary/packages.lisp DESTINATION ${WORK}/vocabulary)
file(COPY ${SOURCE}/dist DESTINATION ${WORK})
execute_process(COMMAND ${MIVO} --build --jobs 1 --out ${OUTPUT} WORKING_DIRECTORY ${WORK}/docs
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mivo could not build the guide:\n${output}")
endif()
