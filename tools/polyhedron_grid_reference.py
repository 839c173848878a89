#!/usr/bin/python3
"""The crystal volume that the product Gauss-Legendre rule of the absorption
correction gives for the crystals of tests/data/absorption/polyhedra.txt,
worked out in numpy apart from tarvo: axis 1 over the corners, axis 2 over
each section's extent, axis 3 between the faces. Prints, per crystal, the
relative difference from scipy's ConvexHull volume with 16 and with 64
points per axis, to show how much of the difference the rule itself makes.

Run from the top of the tree:  /usr/bin/python3 tools/polyhedron_grid_reference.py
"""
import numpy as np
lines=open('tests/data/absorption/polyhedra.txt').read().split('\n')
cell=[float(v) for v in lines[0].split()[1:]]
a,b,c,al,be,ga=cell
al,be,ga=np.radians([al,be,ga])
A=np.array([[a,0,0],[b*np.cos(ga),b*np.sin(ga),0],[c*np.cos(be),c*(np.cos(al)-np.cos(be)*np.cos(ga))/np.sin(ga),0]])
A[2,2]=np.sqrt(c*c-A[2,0]**2-A[2,1]**2); A=A.T
V=np.linalg.det(A); Bs=np.linalg.inv(A).T
crys=[];i=1
while i<len(lines):
    w=lines[i].split()
    if w and w[0]=='crystal': crys.append({'faces':[]})
    if w and w[0]=='face': crys[-1]['faces'].append([float(x) for x in w[1:]])
    if w and w[0]=='volume': crys[-1]['vol']=float(w[1])
    i+=1
def integrate(faces,npts):
    g=[];D=[]
    for h,k,l,d in faces:
        n=Bs@np.array([h,k,l]); g.append(np.array([h,k,l])/np.linalg.norm(n)); D.append(d)
    g=np.array(g);D=np.array(D)
    # corners via brute force
    from itertools import combinations
    cs=[]
    for i,j,k in combinations(range(len(D)),3):
        M=g[[i,j,k]]
        if abs(np.linalg.det(M))<1e-4: continue
        x=np.linalg.solve(M,D[[i,j,k]])
        if np.all(g@x-D<=1e-7) and all(np.abs(x-y).sum()>1e-6 for y in cs): cs.append(x)
    cs=np.array(cs)
    t,wt=np.polynomial.legendre.leggauss(npts); t=(1+t)/2; wt=wt/2
    lo1,hi1=cs[:,0].min(),cs[:,0].max()
    tot=0
    for t1,w1 in zip(t,wt):
        x1=lo1+(hi1-lo1)*t1
        # x2 range by LP-ish: brute over x2 fine sampling via face constraints: compute polygon extent by solving
        # use corners of section: intersect pairs of faces with plane x1
        pts=[]
        for i,j in combinations(range(len(D)),2):
            M=np.array([[g[i,1],g[i,2]],[g[j,1],g[j,2]]]); 
            if abs(np.linalg.det(M))<1e-12: continue
            y=np.linalg.solve(M,[D[i]-g[i,0]*x1,D[j]-g[j,0]*x1]); x=np.array([x1,*y])
            if np.all(g@x-D<=1e-9): pts.append(y[0])
        lo2,hi2=min(pts),max(pts)
        for t2,w2 in zip(t,wt):
            x2=lo2+(hi2-lo2)*t2
            vals=[]
            for f in range(len(D)):
                if abs(g[f,2])<1e-5: continue
                x3=(D[f]-g[f,0]*x1-g[f,1]*x2)/g[f,2]; x=np.array([x1,x2,x3])
                if np.all(g@x-D<=1e-9): vals.append(x3)
            tot+=w1*w2*(hi1-lo1)*(hi2-lo2)*(max(vals)-min(vals))
    return tot*V
for cr in crys:
    print(integrate(cr['faces'],16)/cr['vol']-1, integrate(cr['faces'],64)/cr['vol']-1)
