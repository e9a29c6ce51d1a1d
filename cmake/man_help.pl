#!/usr/bin/perl
# The program's --help or --version as help2man reads it: runs $SARVEL_PROGRAM with the options
# given and prints its output with wrapped lines indented the way help2man expects them. The
# usage line's wrapped tail joins the usage line; an option's further lines go under the start of
# its description, or 24 columns in where the option line has no description of its own.
use strict;
use warnings;

my $program = $ENV{SARVEL_PROGRAM} or die "man_help.pl: SARVEL_PROGRAM is not set\n";
open(my $in, '-|', $program, @ARGV) or die "man_help.pl: cannot run $program: $!\n";
my @lines = <$in>;
close($in) or exit(($? >> 8) || 1);

my $usage;
my $column = 0;
for (@lines) {
    chomp;
    if (defined $usage) {
        if (/^ +(\S.*)/ && !/^ *or:/) {
            $usage .= " $1";
            next;
        }
        print "$usage\n";
        undef $usage;
    }
    if (/^Usage:/) {
        $usage = $_;
        next;
    }
    if (/^( {1,10}-\S*(?: \S+)*)(  +)\S/) {
        $column = length($1 . $2);
    } elsif (/^ {1,10}-/) {
        $column = 24;
    } elsif ($column && /^ +(\S.*)/) {
        $_ = (' ' x $column) . $1;
    } else {
        $column = 0;
    }
    print "$_\n";
}
print "$usage\n" if defined $usage;
