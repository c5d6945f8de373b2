/*
 * Lays out the shader files for a run, checks the start-up output and ties a child process to the
 * callbacks that report on it. Lines already split are joined again, so both forms of output meet
 * the same regular expression.
 */
#include "program.h"

#include "window_system.h"

#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "process.h"
#include "xvfb.h"

namespace support {

std::string lay_out_shaders(const std::string& root)
{
    for (const char* name : {"trans.vert", "trans.frag"})
        std::ofstream(root + "/" + name, std::ios::binary | std::ios::trunc)
            << read_file(source_dir() + "/" + name);
    std::string run = root + "/run";
    mkdir(run.c_str(), 0755);
    return run;
}

bool are_the_start_up_lines(const std::string& text, const std::string& line_end)
{
    // Leaving out \r as well as \n means that text with \r\n endings fails when line_end is "\n".
    const std::string line = "[^\r\n]+" + line_end;
    const std::regex three_lines("Renderer: " + line + "OpenGL version supported " + line +
                                 "OpenGL window successfully created" + line_end);
    return std::regex_match(text, three_lines);
}

bool are_the_start_up_lines(const std::vector<std::string>& lines)
{
    return are_the_start_up_lines(joined_lines(lines));
}

std::string joined_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

void report_the_child(Started& started, Child* child)
{
    // The callbacks keep the pointer, so the child must outlive them; each call reads the file
    // afresh.
    started.out = [child] { return read_file(child->out_path); };
    started.err = [child] { return read_file(child->err_path); };
    started.exit_status = [child](double timeout_s) { return wait_exit(*child, timeout_s); };
}

} // namespace support
