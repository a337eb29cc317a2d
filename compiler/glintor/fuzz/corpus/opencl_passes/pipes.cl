__kernel void producer(__write_only pipe int p, __global const int *in)
{
	write_pipe(p, &in[get_global_id(0)]);
}
__kernel void consumer(__read_only pipe int p, __global int *out)
{
	reserve_id_t id = work_group_reserve_read_pipe(p, get_local_size(0));
	read_pipe(p, id, get_local_id(0), &out[get_global_id(0)]);
	work_group_commit_read_pipe(p, id);
}
