# velko_embed(OUT_SOURCE SYMBOL INPUT...): turns files into a C++ source that defines
#   extern const unsigned char SYMBOL[]; extern const std::size_t SYMBOL_size;
# holding the inputs concatenated in order. Runs at build time, so edits to the inputs rebuild it.
set(VELKO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)
function(velko_embed out symbol)
  set(inputs ${ARGN})
  string(REPLACE ";" "|" joined "${inputs}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSYMBOL=${symbol} "-DINPUTS=${joined}" -P ${VELKO_EMBED_SCRIPT}
    DEPENDS ${inputs} ${VELKO_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
endfunction()
